// An exact clock for tests: time moves only when the code under test sleeps or the test moves
// it, so every turn of a loop happens at a time the test knows.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform::fake {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start = 1'000'000'000) : now_(start) {}

  int64_t now() override { return now_; }
  void sleep_until(int64_t time) override {
    ++sleeps_;
    if (time > now_) now_ = time;
  }

  void advance(int64_t ns) { now_ += ns; }
  int64_t sleeps() const { return sleeps_; }

 private:
  int64_t now_;
  int64_t sleeps_ = 0;
};

}  // namespace platform::fake
