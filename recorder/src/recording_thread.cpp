#include "recording_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "engine.h"
#include "file_ops.h"
#include "held_partial.h"
#include "messages.h"
#include "naming.h"
#include "os_error.h"
#include "recorder_access.h"
#include "same_path.h"
#include "save_history.h"
#include "utf16.h"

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

// How often the recording looks whether its partial file still has its name.
constexpr auto kLookForPartialEvery = std::chrono::milliseconds(500);

// What the engine's callbacks are handed: the thread's Recorder, and the partial file it holds.
struct WatchedRecording {
  const Recorder& recorder;
  const HeldPartial& held;
  std::chrono::steady_clock::time_point next_look{};
  bool told = false;
};

// The user learns at once that the file went; the recording goes on into the open file.
void tell_partial_lost(const Recorder& recorder) {
  std::lock_guard guard(RecorderAccess::lock(recorder));
  std::string& message = RecorderAccess::state(recorder).message;
  message = message.empty() ? std::string(text::partial_lost)
                            : fmt::format("{} · {}", message, text::partial_lost);
}

std::int32_t watched_control_poll(void* context) noexcept {
  auto& watched = *static_cast<WatchedRecording*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (!watched.told && now >= watched.next_look) {
    watched.next_look = now + kLookForPartialEvery;
    if (watched.held.lost()) {
      watched.told = true;
      tell_partial_lost(watched.recorder);
    }
  }
  return control_poll_callback(const_cast<Recorder*>(&watched.recorder));
}

void watched_progress(void* context, std::int64_t frames_written,
                      std::uint8_t audio_failed) noexcept {
  auto& watched = *static_cast<WatchedRecording*>(context);
  progress_callback(const_cast<Recorder*>(&watched.recorder), frames_written, audio_failed);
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
  const HeldPartial held(inputs.partial);
  {
    WatchedRecording watched{inputs.recorder, held};
    // Both texts were valid UTF-8 when the start wrote them into the history.
    const std::u16string device_id = utf16::from_utf8_lossy(inputs.monitor.id);
    const std::u16string path = utf16::from_utf8_lossy(inputs.partial.native());
    result = record_screen(
        device_id.c_str(), inputs.monitor.left, inputs.monitor.top, inputs.monitor.width,
        inputs.monitor.height, static_cast<std::int32_t>(inputs.region.x),
        static_cast<std::int32_t>(inputs.region.y), static_cast<std::int32_t>(inputs.region.width),
        static_cast<std::int32_t>(inputs.region.height), inputs.cursor, inputs.webm, inputs.sound,
        path.c_str(), watched_control_poll, watched_progress, &watched, &interrupted);
  }

  tell_step(inputs.recorder, RecordingStep::engine_returned);

  // The engine left the partial file as it was when it failed; only a finished file is named.
  std::optional<std::filesystem::path> final_path;
  std::string failure;
  bool partial_gone = false;  // no name leads to the partial file any more
  if (result < 0) {
    failure = fmt::format(text::engine_error, static_cast<std::uint32_t>(result));
  } else if (held.lost()) {
    // A copy rather than a new link: a file whose last name is gone cannot be linked again, and
    // a folder the user moved keeps what is in it.
    auto written = held.write_out(inputs.folder, inputs.stem, inputs.extension);
    if (written) {
      final_path = std::move(written.value());
    } else {
      failure = written.error();
      partial_gone = true;
    }
  } else {
    // Never under the lock across the rename: the lock is taken only to write the announcement.
    const auto announce = [&inputs](const std::filesystem::path& final_path) {
      std::lock_guard guard(RecorderAccess::lock(inputs.recorder));
      // When this write fails, the end's own history write below most likely fails too, and
      // that one tells the user.
      (void)announce_final_name(inputs.recorder.history_dir(),
                                RecorderAccess::state(inputs.recorder), final_path);
    };
    auto named =
        finalize_output(inputs.partial, inputs.folder, inputs.stem, inputs.extension, announce);
    if (named) {
      final_path = std::move(named.value());
      tell_step(inputs.recorder, RecordingStep::final_named);
    } else {
      failure = named.error();
    }
  }

  std::lock_guard guard(RecorderAccess::lock(inputs.recorder));
  RecorderState& state = RecorderAccess::state(inputs.recorder);
  ++state.version;
  if (final_path) {
    std::erase_if(state.pending, [&](const std::filesystem::path& entry) {
      return same_path(entry, inputs.partial);
    });
    state.last = std::move(final_path);
    state.phase = RecordingPhase::saved;
    if (interrupted != 0) state.message = text::screen_changed;
  } else if (partial_gone) {
    // Nothing is left to check for recovery: the history keeps only files that exist.
    std::erase_if(state.pending, [&](const std::filesystem::path& entry) {
      return same_path(entry, inputs.partial);
    });
    state.phase = RecordingPhase::failed;
    state.message = failure;
  } else {
    state.phase = RecordingPhase::failed;
    state.message = fmt::format(text::recording_failed, failure, display_path(inputs.partial));
  }
  if (auto written = save_history(inputs.recorder.history_dir(), state, std::nullopt); !written) {
    state.message += fmt::format(text::history_failed_suffix, written.error());
  }
}
