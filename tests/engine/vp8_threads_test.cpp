// The VP8 encoder's thread count: chosen from the frame size and the usable processors, and
// lowered once encodes stall.
#include "recorder/native/vp8_threads.h"

#include <gtest/gtest.h>

namespace {

TEST(Vp8Threads, OneThreadUnlessTheFrameNeedsMoreAndTheMachineHasCoresForThem) {
  struct Case {
    uint32_t width, height;
    unsigned cores, threads;
  };
  const Case cases[] = {
      {640, 480, 1, 1},   {1280, 720, 8, 1},   {1920, 1080, 1, 1},  {1920, 1080, 2, 1},
      {1920, 1080, 8, 1}, {1920, 1080, 64, 1}, {1920, 1200, 8, 1},  {2560, 1440, 2, 1},
      {2560, 1440, 5, 1}, {2560, 1440, 6, 1},  {2560, 1440, 64, 1}, {3840, 2160, 1, 1},
      {3840, 2160, 2, 1}, {3840, 2160, 4, 1},  {3840, 2160, 6, 4},  {3840, 2160, 16, 4},
      {3440, 1440, 5, 1}, {3440, 1440, 6, 4},  {7680, 4320, 64, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vp8::thread_count(c.width, c.height, c.cores), c.threads)
        << c.width << "x" << c.height << " on " << c.cores << " cores";
  }
}

constexpr int64_t kMs = 1'000'000;

// Feeds one window of encode times, `slow` of them far slower than one thread alone would be.
unsigned feed(vp8::StallWatch& watch, size_t slow, int64_t fast_ns, int64_t slow_ns) {
  unsigned threads = watch.threads();
  for (size_t i = 0; i < vp8::StallWatch::kWindow; ++i) {
    threads = watch.record(i < slow ? slow_ns : fast_ns);
  }
  return threads;
}

TEST(Vp8StallWatch, HalvesTheThreadsOnlyWhenMostEncodesOfAWindowStall) {
  // 3840x2160: four threads take about 43 ms on quiet cores, one alone about 91 ms.
  vp8::StallWatch watch(3840, 2160, 4);
  EXPECT_EQ(feed(watch, 0, 43 * kMs, 0), 4u);
  EXPECT_EQ(feed(watch, vp8::StallWatch::kSlowInWindow - 1, 43 * kMs, 480 * kMs), 4u);
  // A window never straddles: the slow ones above do not count again.
  EXPECT_EQ(feed(watch, 1, 43 * kMs, 480 * kMs), 4u);
  EXPECT_EQ(feed(watch, vp8::StallWatch::kSlowInWindow, 43 * kMs, 480 * kMs), 2u);
  EXPECT_EQ(feed(watch, vp8::StallWatch::kWindow, 0, 280 * kMs), 1u);
  // One thread is what a busy machine shares fairly: it is never lowered further.
  EXPECT_EQ(feed(watch, vp8::StallWatch::kWindow, 0, 900 * kMs), 1u);
}

TEST(Vp8StallWatch, OneThreadIsNeverWatched) {
  vp8::StallWatch watch(1920, 1080, 1);
  EXPECT_EQ(feed(watch, vp8::StallWatch::kWindow, 0, 2000 * kMs), 1u);
}

}  // namespace
