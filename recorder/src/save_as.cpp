// Recorder::save_moved and Recorder::save_copied. Both hold the state lock throughout, so the
// history and `last` move together with the file.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "file_ops.h"
#include "messages.h"
#include "os_error.h"
#include "recorder.h"
#include "same_path.h"
#include "save_history.h"

namespace {

// stat follows symbolic links, so a link to the file or a hard link counts as the same file. When
// either path cannot be looked up the answer is false.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Here a rename over a pending partial file or over the history succeeds and destroys it.
bool protected_target(const std::filesystem::path& target, const RecorderState& state,
                      const std::optional<std::filesystem::path>& history_dir) {
  // The text comparison still matches a listed path whose file is missing; the inode comparison
  // catches a different name for an existing file.
  auto names = [&](const std::filesystem::path& kept) {
    return same_path(target, kept) || same_file(target, kept);
  };
  for (const auto& entry : state.pending) {
    if (names(entry)) return true;
  }
  return history_dir && names(*history_dir / history_file_name);
}

}  // namespace

Result<bool> Recorder::save_moved(const std::filesystem::path& source,
                                  const std::filesystem::path& target, bool replace) {
  std::lock_guard guard(shared_->lock);
  RecorderState& state = shared_->state;
  // The last recording may have changed since the caller read its path; moving it then would move
  // the wrong file.
  if (!state.last || !same_path(*state.last, source)) return Failure{text::last_changed};
  // A NUL inside the path would cut it short at c_str() and name another file.
  if (target.empty() || has_nul(target)) return Failure{text::target_invalid};
  if (protected_target(target, state, history_dir_)) return Failure{text::target_not_allowed};
  // From here on the recorder's own path: the caller's text only had to name the same file.
  const std::filesystem::path from = *state.last;

  // Announced before the rename: if the process stops right after it, load finds no file at the
  // old path and takes the announced one. When this write fails, nothing has been moved.
  if (auto announced = save_history(history_dir(), state, target); !announced) {
    return Failure{fmt::format(text::announce_failed, announced.error())};
  }

  const int error = replace ? move_replacing(from, target) : move_without_replace(from, target);
  if (error == 0) {
    // The file is already at its target, so the state follows it even if the history write below
    // fails.
    state.last = target;
    ++state.version;
    if (auto written = save_history(history_dir(), state, std::nullopt); !written) {
      return Failure{
          fmt::format(text::moved_history_failed, display_path(target), written.error())};
    }
    return true;
  }

  // Withdraws the announcement, or a later load that misses the original could take an unrelated
  // file at the target for the recording.
  if (auto taken_back = save_history(history_dir(), state, std::nullopt); !taken_back) {
    return Failure{fmt::format(text::move_and_history_failed, os_error_text(error),
                               display_path(from), taken_back.error())};
  }
  // The state still names the original, so the caller can copy the file and pass the same source
  // to save_copied.
  if (error == EXDEV) return false;
  return Failure{fmt::format(text::move_failed, os_error_text(error), display_path(from))};
}

Result<void> Recorder::save_copied(const std::filesystem::path& source,
                                   const std::filesystem::path& target) {
  std::lock_guard guard(shared_->lock);
  RecorderState& state = shared_->state;
  // The lock is free while the caller copies, so a new recording can have become the last one
  // meanwhile.
  if (!state.last || !same_path(*state.last, source)) {
    return Failure{fmt::format(text::new_recording_saved, display_path(target))};
  }
  if (target.empty() || has_nul(target)) return Failure{text::target_invalid};
  if (protected_target(target, state, history_dir_)) return Failure{text::target_not_allowed};
  const std::filesystem::path from = *state.last;

  state.last = target;
  ++state.version;
  if (auto written = save_history(history_dir(), state, std::nullopt); !written) {
    // Only the path goes back; the version stays raised, since it must never decrease.
    state.last = from;
    return Failure{fmt::format(text::copy_history_failed, written.error())};
  }
  // Deleting the original when it is the copy itself would lose the recording.
  if (same_path(from, target) || same_file(from, target)) return {};
  // Deleted only once the history names the copy. If deletion fails, both files remain and the
  // copy stays the last recording.
  if (::unlink(from.c_str()) != 0) {
    const int error = errno != 0 ? errno : EIO;
    return Failure{fmt::format(text::source_kept, display_path(target), display_path(from),
                               os_error_text(error))};
  }
  return {};
}
