// A sound device for tests: it plays one constant sample value (or what a script says for each
// moment), delivers exactly the sound of the time that passed on the test's clock, or that of
// a while ago when given a latency, or a little more or less when its own clock drifts, and can
// die (or refuse to start).
#pragma once

#include <cstdint>
#include <functional>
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
  // From now on the sample value played at each moment on the clock comes from `sound`.
  void play(std::function<int16_t(int64_t time)> sound) { sound_ = std::move(sound); }
  // Sound reaches the capture `latency` nanoseconds after it was played. Lowering it hands over
  // what was held back all at once.
  void set_latency(int64_t latency) { latency_ = latency; }
  // The device's clock runs `ppm` millionths fast (negative: slow) against the test's, from the
  // moment a capture opens: it plays that much more sound (or less) in the same time. Its
  // script is read on the device's own clock.
  void set_drift(int64_t ppm) { drift_ppm_ = ppm; }
  // The device sleeps, as an idle one does, until `time` on the clock: what it played before
  // then is never handed out.
  void sleep_until(int64_t time) { asleep_until_ = time; }
  // Opening fails with `code` (0: opens).
  void set_open_failure(int32_t code) { open_failure_ = code; }

  // Usable as the loop's sound opener.
  int32_t open(std::unique_ptr<LoopbackSound>* out);

  Clock& clock() { return clock_; }
  int16_t value_at(int64_t time) const { return sound_ ? sound_(time) : value_; }
  int64_t latency() const { return latency_; }
  int64_t drift_ppm() const { return drift_ppm_; }
  int64_t asleep_until() const { return asleep_until_; }
  bool dead() const { return dead_; }
  int opened() const { return opened_; }
  int open_now() const { return open_now_; }
  void closed_one() { --open_now_; }

 private:
  Clock& clock_;
  int16_t value_;
  std::function<int16_t(int64_t)> sound_;
  int64_t latency_ = 0;
  int64_t drift_ppm_ = 0;
  int64_t asleep_until_ = 0;
  bool dead_ = false;
  int32_t open_failure_ = 0;
  int opened_ = 0;
  int open_now_ = 0;
};

}  // namespace platform::fake
