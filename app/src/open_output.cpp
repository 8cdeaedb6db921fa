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

std::vector<std::string> open_command(const std::filesystem::path& file) {
  return {"xdg-open", file_uri(file)};
}

std::vector<std::string> reveal_command(const std::filesystem::path& file) {
  // The escaped URI holds no quote or backslash, so it is safe inside the GVariant literal.
  return {"gdbus",
          "call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(file) + "']",
          ""};
}

Result<void> open_output(App& app, bool folder,
                         const std::optional<std::filesystem::path>& pending) {
  const RecorderStatus status = app.recorder.status();
  std::filesystem::path chosen;
  if (pending) {
    const auto listed = std::find_if(status.pending.begin(), status.pending.end(),
                                     [&](const auto& entry) { return same_path(entry, *pending); });
    if (!folder || listed == status.pending.end()) return Failure{kCheckPendingList};
    chosen = *listed;
  } else {
    if (!status.last) return Failure{kNoFinishedFile};
    chosen = *status.last;
  }
  if (!metadata_readable(chosen)) return Failure{kFileGone};
  // The recorder stores absolute paths; a relative one would be resolved against our cwd.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(chosen, error);
  if (error) absolute = chosen;
  return from_shell(
      app.shell.spawn_process(folder ? reveal_command(absolute) : open_command(absolute)));
}
