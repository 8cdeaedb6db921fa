// Recorder::inspect_recovery: reads a copy of a pending partial file, never the file itself,
// since the check may be slow and the file is all that is left of a recording.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "engine.h"
#include "file_ops.h"
#include "messages.h"
#include "os_error.h"
#include "recorder.h"
#include "same_path.h"
#include "utf16.h"

namespace {

// The text after the last "." of the file name; none when there is no ".", when the only one
// starts the name, or for "..".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(text)
                                    : std::string_view(text).substr(slash + 1);
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace

Result<std::string> Recorder::inspect_recovery(const std::filesystem::path& path) {
  const RecorderStatus snapshot = status();
  if (is_busy(snapshot.phase) || has_nul(path)) return Failure{text::choose_pending};
  const auto entry = std::find_if(snapshot.pending.begin(), snapshot.pending.end(),
                                  [&](const auto& pending) { return same_path(pending, path); });
  if (entry == snapshot.pending.end()) return Failure{text::choose_pending};
  // The recorder's own path from here on.
  const std::filesystem::path partial = *entry;

  const auto extension = extension_of(partial);
  if (!extension || !utf16::from_utf8(*extension)) return Failure{text::check_format};
  const std::filesystem::path folder = partial.parent_path();
  if (folder.empty()) return Failure{text::no_folder};

  auto temp = create_temp_file(folder, ".tmp", "." + *extension);
  if (!temp) return Failure{temp.error()};
  temp->fd.reset();

  std::error_code copied;
  std::filesystem::copy_file(partial, temp->path, std::filesystem::copy_options::overwrite_existing,
                             copied);
  std::int32_t result = 0;
  if (!copied) {
    result = verify_media_file(utf16::from_utf8_lossy(temp->path.native()).c_str());
  }
  ::unlink(temp->path.c_str());
  if (copied) return Failure{os_error_text(copied)};
  if (result < 0) return fmt::format(text::copy_unreadable, static_cast<std::uint32_t>(result));
  return std::string(text::copy_readable);
}
