/*
 * Turns the engine double's scripted monitors into recorder monitors, supplies hooks with a fixed
 * clock, and waits for a recorder's thread by polling its status.
 */
#include "test_support.h"

#include <chrono>
#include <thread>

#include "utf16.h"

Monitor as_monitor(const ScriptedMonitor& scripted) {
  return Monitor{*utf16::to_utf8(scripted.id.c_str()),
                 *utf16::to_utf8(scripted.name.c_str()),
                 scripted.primary,
                 scripted.left,
                 scripted.top,
                 scripted.width,
                 scripted.height};
}

RecorderHooks fixed_clock_hooks() {
  RecorderHooks hooks;
  hooks.local_time = fixed_time;
  return hooks;
}

RecorderStatus wait_for(const Recorder& recorder,
                        const std::function<bool(const RecorderStatus&)>& done) {
  // Only a guard against a hang; a loaded machine may take long, a correct run never this long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    RecorderStatus status = recorder.status();
    // Tested before the deadline, so a status that arrives late still counts.
    if (done(status)) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      // ADD_FAILURE marks the test failed without ending it, so the caller goes on with the last
      // status read.
      ADD_FAILURE() << "the recorder never reached the expected state; phase "
                    << phase_word(status.phase);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Idle, saved and failed all end the wait, so callers check the phase themselves.
RecorderStatus wait_until_not_busy(const Recorder& recorder) {
  return wait_for(recorder, [](const RecorderStatus& s) { return !is_busy(s.phase); });
}
