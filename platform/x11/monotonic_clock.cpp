#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace platform {
namespace {

class MonotonicClock final : public Clock {
 public:
  int64_t now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  void sleep_until(int64_t time) override {
    if (time <= 0) return;
    const timespec until{static_cast<time_t>(time / 1'000'000'000),
                         static_cast<long>(time % 1'000'000'000)};
    // An absolute sleep on the same clock: a signal restarts it towards the same point.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
};

}  // namespace

Clock& monotonic_clock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace platform
