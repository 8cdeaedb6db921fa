/*
 * Picks a path from one recorder status snapshot, checks that it still exists, and passes it to
 * the shell as a file URI. Without `folder` the file itself is opened; with it, the file is shown
 * in its folder. A pending file can only be revealed, so asking to open one fails.
 */
#include "open_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "same_path.h"

namespace {

constexpr char kCheckPendingList[] = "미완성 파일 목록을 다시 확인하세요.";
constexpr char kNoFinishedFile[] = "완성 파일이 없습니다.";
constexpr char kFileGone[] = "저장한 파일이 이동되었거나 삭제되었습니다.";

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : absolute.native()) {
    // Plain char may be signed, and a negative value would index outside `hex`. A space (0x20)
    // becomes %20, and the byte 0xED gives digits 14 and 13, so %ED.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += hex[byte >> 4];
      uri += hex[byte & 0xF];
    }
  }
  return uri;
}

Result<void> open_output(App& app, bool folder,
                         const std::optional<std::filesystem::path>& pending) {
  const RecorderStatus status = app.recorder.status();
  std::filesystem::path chosen;
  if (pending) {
    const auto listed = std::find_if(status.pending.begin(), status.pending.end(),
                                     [&](const auto& entry) { return same_path(entry, *pending); });
    if (!folder || listed == status.pending.end()) return Failure{kCheckPendingList};
    // The recorder's own entry is used from here on, not the caller's spelling of it.
    chosen = *listed;
  } else {
    if (!status.last) return Failure{kNoFinishedFile};
    chosen = *status.last;
  }
  // Any stat failure counts as gone, including a folder that cannot be searched.
  if (!metadata_readable(chosen)) return Failure{kFileGone};
  // The recorder stores absolute paths; a relative one would be resolved against our cwd.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(chosen, error);
  if (error) absolute = chosen;
  if (!folder) return from_shell(app.shell.open_uri(file_uri(absolute)));
  if (app.shell.show_items({file_uri(absolute)})) return {};
  // Many desktops run no file manager service: the folder itself is opened instead.
  return from_shell(app.shell.open_uri(file_uri(absolute.parent_path())));
}
