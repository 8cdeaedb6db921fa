/*
 * Asks the system for the default sound device's name and the Videos folder, each through a fixed
 * UTF-16 buffer that is converted to UTF-8, and reports a failed query as a Failure.
 */
#include "system_queries.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "engine.h"
#include "messages.h"
#include "utf16.h"

Result<std::string> audio_device_name() {
  constexpr std::uint32_t capacity = 4096;
  std::vector<char16_t> buffer(capacity, u'\0');
  const std::int32_t result = get_default_audio_device_name(buffer.data(), capacity);
  // Negative results are failures; the code is shown as unsigned, so -1 would be formatted as
  // 4294967295.
  if (result < 0) {
    return Failure{fmt::format(text::device_name_failed, static_cast<std::uint32_t>(result))};
  }
  // A name that fills the buffer without a NUL is taken whole.
  return utf16::to_utf8_lossy(std::u16string_view(buffer.data(), buffer.size()));
}

Result<std::filesystem::path> default_output_folder() {
  constexpr std::uint32_t capacity = 32768;
  std::vector<char16_t> buffer(capacity, u'\0');
  if (get_videos_folder(buffer.data(), capacity) == 0) return Failure{text::no_videos_folder};
  std::string videos = utf16::to_utf8_lossy(std::u16string_view(buffer.data(), buffer.size()));
  // Adds a separator only where one is lacking. An empty path gets none, since "/" would turn the
  // result into a folder at the root.
  if (!videos.empty() && videos.back() != '/') videos += '/';
  return std::filesystem::path(videos + text::recordings_folder_name);
}
