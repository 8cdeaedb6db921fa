/*
 * Turns a folder's save history into a starting state, then guards that state for callers. Loading
 * settles the last recording and the pending files before the constructor moves the result behind
 * a shared pointer, so no lock is needed until a Recorder exists. After that, status and control
 * hold the lock and return copies. Control changes only the phase; a recording thread reads it at
 * its next poll.
 */
#include "recorder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "file_ops.h"
#include "messages.h"
#include "naming.h"
#include "os_error.h"
#include "pending_at_load.h"
#include "recording_thread.h"
#include "save_history.h"

namespace {

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own buffer, so threads don't share a static result.
  localtime_r(&now, &local);
  return local;
}

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

RecorderHooks with_defaults(RecorderHooks hooks) {
  // Calling an empty std::function throws, so these two get defaults; on_step may stay empty
  // because its caller tests it first.
  if (!hooks.local_time) hooks.local_time = local_time_now;
  if (!hooks.start_thread) hooks.start_thread = start_detached_thread;
  return hooks;
}

}  // namespace

Recorder::Recorder(RecorderState state, std::optional<std::filesystem::path> history_dir,
                   RecorderHooks hooks)
    : history_dir_(std::move(history_dir)), shared_(std::make_shared<Shared>()) {
  shared_->state = std::move(state);
  shared_->hooks = with_defaults(std::move(hooks));
}

Result<Recorder> Recorder::load(const std::filesystem::path& folder, RecorderHooks hooks) {
  auto history = load_history(folder);
  RecorderState state;
  if (!history) {
    // A history that cannot be read must not keep the user from recording. It is kept aside,
    // never deleted, and the user is told where; only when even that fails does start-up fail.
    auto kept = keep_damaged_history(folder);
    if (!kept) {
      return Failure{fmt::format("{} {}: {} · {}", text::history_unusable,
                                 display_path(folder / history_file_name), history.error(),
                                 kept.error())};
    }
    // Only the message is set: phase stays idle, both counters stay 0, and nothing is listed as
    // last or pending.
    state.message = fmt::format(text::history_kept_aside, display_path(kept.value()));
    return Recorder(std::move(state), folder, std::move(hooks));
  }
  // A save-as move cut off after its announcement left the file at its target.
  if (history->last && is_existing_file(*history->last)) {
    // A last file that still exists wins over an announced target, as when a move was announced
    // but never ran.
    state.last = std::move(history->last);
  } else if (history->rename_to && is_existing_file(*history->rename_to)) {
    state.last = std::move(history->rename_to);
  }
  // Takes state.last as input, so it must be settled above first.
  auto pending =
      pending_at_load(history->pending, folder / text::recovered_folder_name, state.last);
  state.pending = std::move(pending.pending);
  if (!pending.without_header.empty()) {
    std::vector<std::string> shown;
    for (const auto& file : pending.without_header) shown.push_back(display_path(file));
    state.message = fmt::format(text::copy_without_header, fmt::join(shown, ", "));
  }
  return Recorder(std::move(state), folder, std::move(hooks));
}

RecorderStatus Recorder::status() const {
  std::lock_guard guard(shared_->lock);
  return shared_->state;
}

RecorderStatus Recorder::control(std::uint64_t session, std::uint64_t version,
                                 std::string_view action) {
  std::lock_guard guard(shared_->lock);
  RecorderState& state = shared_->state;
  // Version 7 sent after the state reached 8 changes nothing. The step from starting to recording
  // raises the version too, so a pause sent just before it is refused, and the answer carries the
  // new version.
  if (session != state.session || version != state.version) return state;
  std::optional<RecordingPhase> next;
  if (action == "pause") {
    if (state.phase == RecordingPhase::starting || state.phase == RecordingPhase::recording) {
      next = RecordingPhase::paused;
    }
  } else if (action == "resume") {
    if (state.phase == RecordingPhase::paused) next = RecordingPhase::recording;
  } else if (action == "stop") {
    // Finishing is left out, so a second stop neither changes the phase nor raises the version.
    if (state.phase == RecordingPhase::starting || state.phase == RecordingPhase::recording ||
        state.phase == RecordingPhase::paused) {
      next = RecordingPhase::finishing;
    }
  }
  if (next) {
    // Clears the mark of an earlier pause; the next poll that finds the paused phase sets it
    // again.
    state.pause_taken = false;
    state.phase = *next;
    ++state.version;
  }
  return state;
}
