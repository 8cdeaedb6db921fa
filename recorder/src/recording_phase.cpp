/*
 * Gives each recording phase its fixed lowercase word.
 */
#include "recording_phase.h"

std::string_view phase_word(RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::idle:
      return "idle";
    case RecordingPhase::starting:
      return "starting";
    case RecordingPhase::recording:
      return "recording";
    case RecordingPhase::paused:
      return "paused";
    case RecordingPhase::finishing:
      return "finishing";
    case RecordingPhase::saved:
      return "saved";
    case RecordingPhase::failed:
      return "failed";
  }
  // Reached only by a value outside the seven enumerators, such as a cast 9.
  return "idle";
}
