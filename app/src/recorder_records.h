// Stand-in for the recording session's records until recorder/src provides them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct Monitor {
  std::string id;
  std::string name;
  bool primary = false;
  // Signed, since a monitor can lie left of or above the desktop's origin.
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Monitor&) const = default;
};

struct Region {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Region&) const = default;
};

enum class RecordingPhase { Idle, Starting, Recording, Paused, Finishing, Saved, Failed };

struct RecorderStatus {
  uint64_t session = 0;
  // Handed back with the session in control calls; status_flag_watcher stops once either has
  // changed.
  uint64_t version = 0;
  RecordingPhase phase = RecordingPhase::Idle;
  uint64_t frames = 0;
  // save_as fails while this is empty.
  std::optional<std::filesystem::path> last;
  std::vector<std::filesystem::path> pending;
  std::string message;
  // status_flag_watcher waits for this before it posts the panel's return.
  bool pause_taken = false;
};
