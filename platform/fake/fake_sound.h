// A sound device for tests: it plays one constant sample value, delivers exactly the sound of
// the time that passed on the test's clock, and can die (or refuse to start).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/loopback_sound.h"

namespace platform::fake {

class FakeSoundDevice {
 public:
  explicit FakeSoundDevice(Clock& clock, int16_t value = 1000) : clock_(clock), value_(value) {}

  // Every call on an open capture fails from now on.
  void die() { dead_ = true; }
  // Opening fails with `code` (0: opens).
  void set_open_failure(int32_t code) { open_failure_ = code; }

  // Usable as the loop's sound opener.
  int32_t open(std::unique_ptr<LoopbackSound>* out);

  Clock& clock() { return clock_; }
  int16_t value() const { return value_; }
  bool dead() const { return dead_; }
  int opened() const { return opened_; }
  int open_now() const { return open_now_; }
  void closed_one() { --open_now_; }

 private:
  Clock& clock_;
  int16_t value_;
  bool dead_ = false;
  int32_t open_failure_ = 0;
  int opened_ = 0;
  int open_now_ = 0;
};

}  // namespace platform::fake
