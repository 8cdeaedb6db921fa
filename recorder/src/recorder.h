// The one owner of the recording state: phase, counters, files and message. Copies share the
// same state; a start hands one to its recording thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "file_calls.h"
#include "monitors.h"
#include "recorder_state.h"
#include "region.h"
#include "result.h"

// Where a recording's end stands; told to RecorderHooks::on_step.
enum class RecordingStep {
  // The control poll has told the engine to stop; it is now closing the file.
  stop_answered,
  // The engine has returned; the file still carries its partial name.
  engine_returned,
  // The file carries its final name; the outcome is not yet recorded in the state.
  final_named,
};

// What naming and starting need from outside and tests must control.
struct RecorderHooks {
  // The local date and time that names a new recording.
  std::function<std::tm()> local_time;
  // Starts `body` on a detached thread of its own; throws std::system_error when it cannot.
  std::function<void(std::function<void()> body)> start_thread;
  // Told each step of a recording's end on the recording thread, never under the state lock,
  // so that a test can stop the process at that very point. Empty in the program.
  std::function<void(RecordingStep step)> on_step;
  // The system calls through which a recording looks after its partial file: the system's own in
  // the program; a test fails one at the exact call.
  FileCalls files;
};

class Recorder {
 public:
  // A recorder that keeps no history file: every history write succeeds at once.
  explicit Recorder(RecorderState state = {}, std::optional<std::filesystem::path> history_dir = {},
                    RecorderHooks hooks = {});

  // Reads the save history in `folder` (which need not exist yet) and keeps only the files
  // that still exist. A history file that cannot be read or is malformed is kept aside (see
  // keep_damaged_history) and the recorder starts empty, with a message saying where the file
  // went; only a file that cannot be kept aside fails the load.
  static Result<Recorder> load(const std::filesystem::path& folder, RecorderHooks hooks = {});

  RecorderStatus status() const;

  // Pause, resume or stop, applied only when `session` and `version` are current and the
  // action fits the phase; answers the state after the call either way.
  RecorderStatus control(std::uint64_t session, std::uint64_t version, std::string_view action);

  // Checks the request, creates the partial file, records it in the history and starts the
  // recording thread. A stale version or a busy phase answers the current status unchanged.
  Result<RecorderStatus> start(std::uint64_t version, Monitor target, Region region, bool cursor,
                               bool webm, bool sound, std::filesystem::path folder);

  // Moves the last recording to `target`: true when moved, false when it must be copied (the
  // target is on another file system), or the text of the failure.
  Result<bool> save_moved(const std::filesystem::path& source, const std::filesystem::path& target,
                          bool replace);

  // Records the caller's verified copy at `target` as the last recording and deletes the
  // original.
  Result<void> save_copied(const std::filesystem::path& source,
                           const std::filesystem::path& target);

  // Whether a copy of a pending partial file can be read; answers the text for the user.
  Result<std::string> inspect_recovery(const std::filesystem::path& path);

  const std::optional<std::filesystem::path>& history_dir() const { return history_dir_; }

 private:
  friend class RecorderAccess;

  struct Shared {
    std::mutex lock;
    RecorderState state;
    RecorderHooks hooks;
  };

  std::optional<std::filesystem::path> history_dir_;
  std::shared_ptr<Shared> shared_;
};
