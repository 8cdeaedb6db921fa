// A monotonic clock with absolute sleeps: the recording loop paces itself against time points of
// one clock, so a late wake-up never shifts the frames after it.
#pragma once

#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // Nanoseconds on a clock that never goes backwards.
  virtual int64_t now() = 0;

  // Returns at `time` or later, never earlier; a time point already passed returns at once.
  virtual void sleep_until(int64_t time) = 0;
};

// The system's monotonic clock.
Clock& monotonic_clock();

}  // namespace platform
