// Where the current or last recording stands.
#pragma once

#include <cstdint>
#include <string_view>

enum class RecordingPhase : std::uint8_t {
  idle = 0,
  starting = 1,
  recording = 2,
  paused = 3,
  finishing = 4,
  saved = 5,
  failed = 6,
};

// The word the page reads: "idle", "starting", "recording", "paused", "finishing", "saved",
// "failed".
std::string_view phase_word(RecordingPhase phase);

// Starting, recording, paused and finishing: a recording thread is running.
constexpr bool is_busy(RecordingPhase phase) {
  return phase >= RecordingPhase::starting && phase <= RecordingPhase::finishing;
}
