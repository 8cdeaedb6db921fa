/*
 * Moves the last recording to a path the user picks, and falls back to copy_verified when the
 * recorder answers that it did not move the file. save_as works from one status snapshot and sorts
 * out targets that cannot be reported, are the source itself or must be kept, before it asks about
 * replacing and moves anything. An empty path in a successful result means the user cancelled; the
 * source path means there was nothing to do.
 */
#include "save_as_commands.h"

#include <sys/stat.h>

#include <system_error>

#include "copy_verified.h"
#include "global_shortcuts.h"
#include "messages.h"
#include "os_error.h"
#include "page_records.h"
#include "same_path.h"
#include "save_history.h"
#include "unicode_text.h"
#include "widget_mode.h"

namespace {

constexpr char kNoFinishedFile[] = "완성 파일이 없습니다.";
constexpr char kReplaceQuestion[] = "기존 파일을 교체할까요?\n";

// stat follows symbolic links, so this asks about the file a link leads to, not the link.
bool attributes_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Compares device and inode, so hard links and other spellings of one file match. Both files must
// exist; a failed stat gives false.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// canonical needs an existing path; the error_code form turns its failure into nullopt instead of
// an exception.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// A partial file of a recording or one of the program's own files: replacing it would
// destroy a recording or the program's state, and a copy would do so before the recorder
// could refuse it.
bool protected_target(App& app, const std::filesystem::path& target, const RecorderStatus& status) {
  // same_path can match a kept file that does not exist yet, where same_file answers false.
  auto names = [&](const std::filesystem::path& kept) {
    return same_path(target, kept) || same_file(target, kept);
  };
  for (const auto& entry : status.pending) {
    if (names(entry)) return true;
  }
  if (auto folder = app.shell.local_data_dir()) {
    for (const char* own : {history_file_name, kShortcutsFile, kWidgetPositionFile}) {
      if (names(folder.value() / own)) return true;
    }
  }
  return false;
}

}  // namespace

std::string save_extension(const std::filesystem::path& source) {
  const std::string name = source.filename().native();
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".mp4" falls to the default, while
  // "a.b.mkv" gives "mkv".
  if (dot == std::string::npos || dot == 0) return "mp4";
  const std::string ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : "mp4";
}

namespace commands {

Result<std::optional<std::filesystem::path>> save_as(App& app) {
  const RecorderStatus status = app.recorder.status();
  if (!status.last) return Failure{kNoFinishedFile};
  const std::filesystem::path source = *status.last;

  const std::string ext = save_extension(source);
  // The dialog opens beside the file it saves.
  auto chosen =
      app.shell.save_file({ext, ext}, display_path(source.filename()), source.parent_path());
  if (!chosen) return Failure{chosen.error()};
  if (!chosen.value()) return std::optional<std::filesystem::path>{};
  const std::filesystem::path target = *chosen.value();

  // Refused before any file work: an answer that cannot be written would hide a done move.
  if (auto written = path_json(target); !written) return Failure{"JSON error: " + written.error()};

  if (same_path(target, source)) return std::optional(source);
  // A different name can still lead to the source, through a link for example, and the source must
  // not be replaced by itself.
  if (attributes_readable(target)) {
    const auto resolved_target = resolved(target);
    const auto resolved_source = resolved(source);
    if (resolved_target && resolved_source && same_path(*resolved_target, *resolved_source)) {
      return std::optional(source);
    }
  }
  if (protected_target(app, target, status)) return Failure{text::target_not_allowed};

  bool replace = false;
  if (attributes_readable(target)) {
    if (!app.shell.ask_yes_no(app.product_name, kReplaceQuestion + display_path(target))) {
      return std::optional<std::filesystem::path>{};
    }
    // Set only after the user agreed; otherwise the move and the copy are told not to replace.
    replace = true;
  }

  auto moved = app.recorder.save_moved(source, target, replace);
  if (!moved) return Failure{moved.error()};
  // False is not an error: it sends the work on to the copy below.
  if (moved.value()) return std::optional(target);

  if (auto copied = copy_verified(source, target, replace); !copied) {
    return Failure{copied.error() + " · 원본 " + display_path(source)};
  }
  // Reached only after the copy succeeded, so the recorder is not told of a target that was never
  // completed.
  if (auto committed = app.recorder.save_copied(source, target); !committed) {
    return Failure{committed.error()};
  }
  return std::optional(target);
}

Result<std::string> inspect_recovery(App& app, const std::filesystem::path& path) {
  return app.recorder.inspect_recovery(path);
}

}  // namespace commands
