// The one record of what the program knows about recordings, and the snapshot handed out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recording_phase.h"

struct RecorderState {
  // Number of the current or last recording: +1 per accepted start.
  std::uint64_t session = 0;
  // Change counter; the page keeps a status only when this has not gone back.
  std::uint64_t version = 0;
  RecordingPhase phase = RecordingPhase::idle;
  // Frames written so far by the current or last recording.
  std::uint64_t frames = 0;
  // The last finished recording.
  std::optional<std::filesystem::path> last;
  // Partial files of recordings that did not finish, oldest first.
  std::vector<std::filesystem::path> pending;
  // What the user is told about the current or last recording; empty when nothing.
  std::string message;
  // The capture loop has seen the paused phase since the last control action. Never sent to
  // the page.
  bool pause_taken = false;

  bool operator==(const RecorderState&) const = default;
};

// A copy of the state at one moment; it does not follow later changes.
using RecorderStatus = RecorderState;
