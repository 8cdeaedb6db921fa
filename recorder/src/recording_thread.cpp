#include "recording_thread.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine.h"
#include "file_ops.h"
#include "held_partial.h"
#include "lost_name_watch.h"
#include "messages.h"
#include "naming.h"
#include "os_error.h"
#include "recorder_access.h"
#include "same_path.h"
#include "save_history.h"
#include "second_name.h"
#include "system_queries.h"
#include "utf16.h"
#include "write_back.h"

Result<std::filesystem::path> finalize_output(
    const std::filesystem::path& partial, const std::filesystem::path& folder,
    const std::string& stem, const std::string& extension,
    const std::function<void(const std::filesystem::path&)>& before_rename) {
  std::filesystem::path final_path;
  auto claimed = claim_first_free(0, [&](std::uint32_t i) {
    final_path = folder / final_name(stem, i, extension);
    if (before_rename) {
      // Announcing a name that is plainly taken would cost a history write for nothing; a file
      // that appears after this look is still never replaced by the rename.
      std::error_code unknown;
      if (std::filesystem::exists(std::filesystem::symlink_status(final_path, unknown))) {
        return EEXIST;
      }
      before_rename(final_path);
    }
    return move_without_replace(partial, final_path);
  });
  if (!claimed) return Failure{claimed.error()};
  return final_path;
}

namespace {

void tell_step(const Recorder& recorder, RecordingStep step) {
  if (const auto& on_step = RecorderAccess::hooks(recorder).on_step) on_step(step);
}

std::int32_t control_answer(const Recorder& recorder) {
  std::lock_guard guard(RecorderAccess::lock(recorder));
  RecorderState& state = RecorderAccess::state(recorder);
  switch (state.phase) {
    case RecordingPhase::finishing:
      return ControlStop;
    case RecordingPhase::paused:
      state.pause_taken = true;
      return ControlPause;
    default:
      return ControlRun;
  }
}

// The folder of the program's own data folder that keeps recordings no other place would, and
// the recordings' second names: the user cannot have removed it with the recordings.
std::optional<std::filesystem::path> recovered_folder(const Recorder& recorder) {
  if (const auto& data = recorder.history_dir()) return *data / text::recovered_folder_name;
  return std::nullopt;
}

// Where a recording whose partial file lost its name is written at the end, in this order: the
// save folder (made again when it is gone), the default save folder, and the recovered folder.
std::vector<std::filesystem::path> write_back_places(const RecordingInputs& inputs) {
  std::vector<std::filesystem::path> places{inputs.folder};
  if (auto videos = default_output_folder(); videos && !same_path(videos.value(), inputs.folder)) {
    places.push_back(std::move(videos.value()));
  }
  if (auto recovered = recovered_folder(inputs.recorder)) places.push_back(std::move(*recovered));
  return places;
}

}  // namespace

std::int32_t control_poll_callback(void* context) noexcept {
  const auto& recorder = *static_cast<const Recorder*>(context);
  const std::int32_t answer = control_answer(recorder);
  if (answer == ControlStop) tell_step(recorder, RecordingStep::stop_answered);
  return answer;
}

void progress_callback(void* context, std::int64_t frames_written,
                       std::uint8_t audio_failed) noexcept {
  const auto& recorder = *static_cast<const Recorder*>(context);
  std::lock_guard guard(RecorderAccess::lock(recorder));
  RecorderState& state = RecorderAccess::state(recorder);
  // A count below zero is no count of frames.
  state.frames = frames_written > 0 ? static_cast<std::uint64_t>(frames_written) : 0;
  if (audio_failed != 0 && state.message.empty()) {
    state.message = fmt::format(text::sound_stopped, state.frames / 30);
  }
  if (state.phase == RecordingPhase::starting) {
    state.phase = RecordingPhase::recording;
    ++state.version;
  }
}

void recording_thread(RecordingInputs inputs) {
  std::int32_t result = 0;
  std::int32_t interrupted = 0;
  // Held from before the engine opens the file until the end: when the file's name goes during
  // the recording, this keeps what was recorded.
  const HeldPartial held(inputs.partial, RecorderAccess::hooks(inputs.recorder).files);
  // Made before the engine writes a frame: from the first frame on, the recording has a name
  // that nothing done to the save folder takes.
  SecondName second(held, inputs.partial, recovered_folder(inputs.recorder));
  WriteBack write_back(held, write_back_places(inputs), inputs.stem, static_cast<long>(::getpid()),
                       inputs.extension, {}, RecorderAccess::hooks(inputs.recorder).files);
  LostName lost{std::nullopt, inputs.partial};
  {
    const LostNameWatch watch(inputs.recorder, inputs.partial, held, second, write_back, lost);
    // Both texts were valid UTF-8 when the start wrote them into the history.
    const std::u16string device_id = utf16::from_utf8_lossy(inputs.monitor.id);
    const std::u16string path = utf16::from_utf8_lossy(inputs.partial.native());
    result = record_screen(
        device_id.c_str(), inputs.monitor.left, inputs.monitor.top, inputs.monitor.width,
        inputs.monitor.height, static_cast<std::int32_t>(inputs.region.x),
        static_cast<std::int32_t>(inputs.region.y), static_cast<std::int32_t>(inputs.region.width),
        static_cast<std::int32_t>(inputs.region.height), inputs.cursor, inputs.webm, inputs.sound,
        path.c_str(), control_poll_callback, progress_callback,
        const_cast<Recorder*>(&inputs.recorder), &interrupted);
  }

  tell_step(inputs.recorder, RecordingStep::engine_returned);

  const Recorder& recorder = inputs.recorder;
  const bool finished = result >= 0;
  const std::string engine_failure =
      finished ? std::string()
               : fmt::format(text::engine_error, static_cast<std::uint32_t>(result));
  // Only a name shown to lead to the held file is trusted with the recording: a look that cannot
  // tell (an error of the disk, a handle gone stale) counts as a loss, which costs at most a copy.
  const auto named = [&held] { return held.fd() < 0 || held.still_named(); };
  bool name_lost = !named();
  // The file this recording is listed under from here on, unless it was saved.
  std::filesystem::path listed = inputs.partial;
  std::optional<std::filesystem::path> final_path;  // saved under its final name
  std::optional<std::string> written_back;          // the notice of a saved recording written back
  std::string failure;                              // the failure text, when not saved
  bool kept = false;                                // `listed` holds the recording for recovery
  if (!name_lost) {
    write_back.discard();  // the name is there: a copy is not needed
    if (!finished) {
      // The engine left the partial file as it was when it failed; only a finished file is named.
      failure = engine_failure;
      kept = true;
    } else {
      // Never under the lock across the rename: the lock is taken only to write the announcement.
      const auto announce = [&](const std::filesystem::path& name) {
        std::lock_guard guard(RecorderAccess::lock(recorder));
        // When this write fails, the end's own history write below most likely fails too, and
        // that one tells the user.
        (void)announce_final_name(recorder.history_dir(), RecorderAccess::state(recorder), name);
      };
      auto renamed =
          finalize_output(inputs.partial, inputs.folder, inputs.stem, inputs.extension, announce);
      if (renamed) {
        final_path = std::move(renamed.value());
        tell_step(recorder, RecordingStep::final_named);
      } else if (named()) {
        failure = renamed.error();
        kept = true;
      } else {
        name_lost = true;  // the name went while the rename was tried
      }
    }
  }
  if (name_lost && !finished && second.stands()) {
    // An unfinished recording stays where it is: under its second name.
    listed = *second.path();
    kept = true;
    failure = engine_failure;
  } else if (name_lost) {
    // Moved from the second name where it can be, else copied: a file whose last name is gone
    // cannot be linked again.
    const auto announce = [&](size_t place, const std::filesystem::path& name) {
      std::lock_guard guard(RecorderAccess::lock(recorder));
      RecorderState& state = RecorderAccess::state(recorder);
      // The history knows the file under either name while the rename runs.
      if (place == 0) {
        (void)announce_final_name(recorder.history_dir(), state, name);
      } else {
        RecorderState listing = state;
        listing.pending.push_back(name);
        (void)save_history(recorder.history_dir(), listing, std::nullopt);
      }
    };
    auto whole = write_back.write_whole(
        finished, announce,
        second.stands() ? second.path() : std::optional<std::filesystem::path>());
    if (whole && whole->moved) second.forget();
    if (whole && finished && whole->place == 0) {
      final_path = whole->file;
      written_back = fmt::format(text::written_back, display_path(whole->file));
    } else if (whole) {
      listed = whole->file;
      kept = true;
      failure = finished ? fmt::format(text::kept_elsewhere,
                                       display_path(write_back.places()[whole->place]),
                                       write_back.passed_over())
                         : engine_failure;
    } else {
      failure = joined(engine_failure, fmt::format(text::write_back_failed, whole.error()));
      // The second name holds the whole recording; what the running copy holds is the recording
      // up to its last turn: better than nothing.
      if (second.stands()) {
        listed = *second.path();
        kept = true;
      } else if (auto copy = write_back.copy()) {
        listed = *copy;
        kept = true;
      }
    }
  }

  {
    std::lock_guard guard(RecorderAccess::lock(recorder));
    RecorderState& state = RecorderAccess::state(recorder);
    ++state.version;
    // The history lists neither the partial file nor a copy of it but the one file kept, if any.
    relist(state.pending, {inputs.partial, lost.listed},
           kept ? std::optional<std::filesystem::path>(listed) : std::nullopt);
    const std::string message_before = lost.message_before.value_or(state.message);
    if (final_path) {
      state.last = std::move(final_path);
      state.phase = RecordingPhase::saved;
      const std::string& shown =
          interrupted != 0 ? std::string(text::screen_changed) : message_before;
      state.message = written_back ? joined(shown, *written_back) : shown;
    } else {
      state.phase = RecordingPhase::failed;
      state.message =
          kept ? fmt::format(text::recording_failed, failure, display_path(listed)) : failure;
    }
    if (auto written = save_history(recorder.history_dir(), state, std::nullopt); !written) {
      state.message += fmt::format(text::history_failed_suffix, written.error());
    }
  }
  // Once the history names the file that holds the recording, its second name goes, unless that
  // is the file.
  if (!(kept && second.path() && same_path(listed, *second.path()))) second.remove();
}
