// The save history `recordings-v1.json`: the last finished recording, a save-as move in
// flight, and the partial files of recordings that did not finish.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_state.h"
#include "result.h"

inline constexpr char history_file_name[] = "recordings-v1.json";

struct History {
  std::optional<std::filesystem::path> last;
  // Target of a save-as move that was announced and not yet confirmed.
  std::optional<std::filesystem::path> rename_to;
  std::vector<std::filesystem::path> pending;

  bool operator==(const History&) const = default;
};

// The file's bytes: compact JSON, "last", then "rename_to" only when set, then "pending".
// Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> history_json(const History& history);

// The strict reader: a repeated key, a byte-order mark, a wrong type, a missing "pending" or
// anything after the object is an error; unknown keys are skipped.
Result<History> parse_history(std::string_view bytes);

// Reads the history in `folder`; a missing file is an empty history.
Result<History> load_history(const std::filesystem::path& folder);

// Moves a history file that cannot be read out of the way, to the first free name of
// "recordings-v1.json.damaged", "recordings-v1.json.damaged-1", ... beside it (a folder in its
// place moves whole). Never replaces anything; answers the new path.
Result<std::filesystem::path> keep_damaged_history(const std::filesystem::path& folder);

// Replaces the history file atomically: a flushed temporary file renamed over it.
Result<void> write_history(const std::filesystem::path& folder, const History& history);

// Writes the state's `last` and `pending` with `rename_to` into the recorder's history folder.
// The caller holds the state lock. Without a history folder nothing is written and the write
// succeeds.
Result<void> save_history(const std::optional<std::filesystem::path>& history_dir,
                          const RecorderState& state,
                          const std::optional<std::filesystem::path>& rename_to);

// Written just before a finished recording is renamed to `final_path`: the history names that
// path as "last" and the state's previous last file as "rename_to", with the state's pending
// list, partial file included. A load takes "last" once it exists and "rename_to" until then,
// so a process killed on either side of the rename leaves a history that knows the recording:
// as its partial file before, as the finished file after. The caller holds the state lock.
Result<void> announce_final_name(const std::optional<std::filesystem::path>& history_dir,
                                 const RecorderState& state,
                                 const std::filesystem::path& final_path);
