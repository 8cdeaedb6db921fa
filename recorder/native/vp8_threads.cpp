#include "vp8_threads.h"

#include <algorithm>

namespace vp8 {

namespace {

// The figures below were measured with bench/vp8_threads (the writer's VP8 settings, FFmpeg's
// moving test pattern) on an 8-core x86-64 machine, wall time per frame:
//
//   frame size   1 thread, 1 core   2 threads, 2 cores   4 threads, 6 shared cores
//   1280x720     8.9 ms             7.9 ms
//   1920x1080    15.2 ms            18.1 ms
//   2560x1440    19.3 ms            35.5 ms              152 ms (1 thread: 19.3 ms)
//   3840x2160    42.6 ms            131 ms               328 ms (1 thread: 41.3 ms)
//
// and earlier with FFmpeg's own libvpx encoder on prepared 1920x1080 frames: 17 / 27 / 144 ms
// with 1 / 2 / 4 threads on 2 quiet cores, 41 / 278 / 485 ms with 4 busy processes beside it;
// on 6 quiet cores 18.6 / 27.5 / 18.9 ms, and 91 / 78 / 43 ms at 3840x2160.

// One thread encodes every frame up to 2560x1440: one core does that in about 20 ms, with a
// third of the 33 ms frame period to spare. Larger frames need more.
constexpr uint64_t kOneThreadPixels = 2560 * 1440;

// More threads pay only in fours: two encoded every size slower than one, or barely faster.
constexpr unsigned kManyThreads = 4;

// Beside its row threads the encoder runs a loop-filter thread, and the recording loop captures
// and converts on a thread of its own: both need a core, or the row threads wait for them.
constexpr unsigned kCoresBesideRows = 2;

// At most what one thread alone spends on a frame, per pixel (the costliest content measured:
// 91 ms at 3840x2160). Threads that take longer than this wait for one another.
constexpr int64_t kOneThreadNsPerPixel = 11;

}  // namespace

unsigned thread_count(uint32_t width, uint32_t height, unsigned cores) {
  if (uint64_t{width} * height <= kOneThreadPixels) return 1;
  if (cores < kManyThreads + kCoresBesideRows) return 1;
  return kManyThreads;
}

StallWatch::StallWatch(uint32_t width, uint32_t height, unsigned threads)
    : slow_ns_(static_cast<int64_t>(uint64_t{width} * height) * kOneThreadNsPerPixel),
      threads_(std::max(1u, threads)) {
  window_.reserve(kWindow);
}

unsigned StallWatch::record(int64_t encode_ns) {
  if (threads_ == 1) return threads_;
  window_.push_back(encode_ns);
  if (window_.size() < kWindow) return threads_;
  // Slower than one thread alone would be: the threads are waiting for one another.
  const auto slow =
      std::count_if(window_.begin(), window_.end(), [&](int64_t ns) { return ns > slow_ns_; });
  window_.clear();
  if (static_cast<size_t>(slow) >= kSlowInWindow) threads_ = std::max(1u, threads_ / 2);
  return threads_;
}

}  // namespace vp8
