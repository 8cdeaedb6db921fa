// How many threads the VP8 encoder runs with. libvpx's VP8 row threads wait for one another by
// spinning, so a thread more than the frame needs costs processor time on a quiet machine and,
// on a busy one, spends its share waiting for a row whose thread is not running: the encoder
// then falls far below its fair share instead of slowing in proportion. So one thread encodes
// every frame size that one core keeps up with, more only where the frame needs them and the
// machine has cores for them, and a recording whose encodes stall goes back to fewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vp8 {

// The thread count for a frame size on `cores` usable processors (at least 1).
unsigned thread_count(uint32_t width, uint32_t height, unsigned cores);

// Watches the wall time of each encode while more than one thread runs, and answers the thread
// count to go on with: lower once encodes have stalled. One thread is never watched.
class StallWatch {
 public:
  StallWatch(uint32_t width, uint32_t height, unsigned threads);

  // Notes one encode's wall time; answers the thread count from now on.
  unsigned record(int64_t encode_ns);
  unsigned threads() const { return threads_; }

  // Encodes judged together, and how many of them must be slow to count as a stall.
  static constexpr size_t kWindow = 15;
  static constexpr size_t kSlowInWindow = 8;

 private:
  int64_t slow_ns_;  // an encode slower than this is slow
  unsigned threads_;
  std::vector<int64_t> window_;
};

}  // namespace vp8
