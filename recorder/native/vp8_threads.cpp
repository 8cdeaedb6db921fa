#include "vp8_threads.h"

#include <algorithm>

namespace vp8 {

namespace {

// One thread's cost, measured with bench/vp8_threads (the writer's settings, moving test-pattern
// frames) on an 8-core x86-64 machine: wall time per frame on one quiet core at 1280x720,
// 1920x1080, 2560x1440 and 3840x2160: MEASURE. Each frame costs about this much per pixel or
// less; the largest frames cost the most per pixel.
constexpr int64_t kOneThreadNsPerPixel = 11;

// One thread encodes a frame whose single-threaded time leaves a third of the 33 ms frame period
// to spare (1920x1080 and 1920x1200 do). Larger frames get more threads.
constexpr uint64_t kOneThreadPixels = 2'400'000;

// More threads pay only in fours: two row threads encoded 1920x1080 slower than one (27 against
// 18 ms on six quiet cores) and 3840x2160 barely faster (78 against 91 ms), while four encoded
// 3840x2160 in 43 ms.
constexpr unsigned kManyThreads = 4;

// Beside its row threads the encoder runs a loop-filter thread, and the recording loop captures
// and converts on a thread of its own: both need a core, or the row threads wait for them.
constexpr unsigned kCoresBesideRows = 2;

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
