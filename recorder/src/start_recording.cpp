// Recorder::start: the checks, the partial file, the history and the recording thread.
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "file_ops.h"
#include "messages.h"
#include "naming.h"
#include "os_error.h"
#include "recorder.h"
#include "recorder_access.h"
#include "recording_thread.h"
#include "save_history.h"

Result<RecorderStatus> Recorder::start(std::uint64_t version, Monitor target, Region region,
                                       bool cursor, bool webm, bool sound,
                                       std::filesystem::path folder) {
  // Held for the whole start: nothing may come between the version check and the commit.
  std::lock_guard guard(shared_->lock);
  RecorderState& state = shared_->state;
  if (version != state.version || is_busy(state.phase)) return state;

  if (!contains_monitor(target, enumerate_monitors())) return Failure{text::monitor_changed};
  auto even = check_region(region, target);
  if (!even) return Failure{even.error()};
  // A NUL would cut the path short at the system: refused before any file work.
  if (!folder.is_absolute() || has_nul(folder)) return Failure{text::folder_not_absolute};

  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return Failure{os_error_text(created)};

  const std::string stem = recording_stem(shared_->hooks.local_time());
  const std::string extension = webm ? "webm" : "mp4";
  const long pid = static_cast<long>(::getpid());
  std::filesystem::path partial;
  auto claimed = claim_first_free(0, [&](std::uint32_t n) {
    partial = folder / partial_name(stem, pid, n, extension);
    return create_new_file(partial);
  });
  if (!claimed) return Failure{claimed.error()};

  // Takes the start back as if it never happened, but for folders it created.
  auto undo = [&] {
    state.pending.pop_back();
    ::unlink(partial.c_str());
  };

  state.pending.push_back(partial);
  if (auto written = save_history(history_dir(), state, std::nullopt); !written) {
    undo();
    return Failure{written.error()};
  }

  // The thread is started before the commit: it cannot reach the state before this start lets
  // the lock go, and a thread that cannot be started must leave nothing committed.
  RecordingInputs inputs{std::move(target), even.value(), cursor, webm,      sound,
                         partial,           folder,       stem,   extension, *this};
  try {
    shared_->hooks.start_thread(
        [inputs = std::move(inputs)]() mutable { recording_thread(std::move(inputs)); });
  } catch (const std::system_error& error) {
    undo();
    // The history named the partial file just deleted; a load would drop it all the same.
    (void)save_history(history_dir(), state, std::nullopt);
    return Failure{os_error_text(error.code())};
  }

  state.phase = RecordingPhase::starting;
  ++state.session;
  ++state.version;
  state.frames = 0;
  state.message.clear();
  return state;
}
