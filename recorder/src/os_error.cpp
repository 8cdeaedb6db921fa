/*
 * Turns error numbers and paths into text for messages, with the number kept beside the system's
 * words.
 */
#include "os_error.h"

#include <fmt/format.h>

#include "utf16.h"

std::string os_error_text(int error) {
  // The generic category reads the number as an errno value.
  std::string message = std::generic_category().message(error);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                              message.back() == '\r' || message.back() == '\t')) {
    message.pop_back();
  }
  return fmt::format("{} (os error {})", message, error);
}

// The category is dropped and only the value goes on, so the code must carry an errno value.
std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

std::string temp_file_error_text(int error, const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (char c : display_path(path)) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\0':
        quoted += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          quoted += fmt::format("\\u{{{:x}}}", byte);
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return fmt::format("{} at path {}", os_error_text(error), quoted);
}

std::string display_path(const std::filesystem::path& path) {
  // The trip through UTF-16 and back replaces invalid bytes and leaves valid text as it was.
  return utf16::to_utf8_lossy(utf16::from_utf8_lossy(path.native()));
}
