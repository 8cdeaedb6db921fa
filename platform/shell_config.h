// The program's configuration as the shell reads it: identity, the window, the page's security
// policy, the shell commands the page may use, and the page's files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // path of the entry page inside the embedded page
  std::string_view title;
  double width = 0;  // logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool content_protected = false;
};

// One file of the page, Brotli-compressed, served under its path ("/index.html").
struct PageAsset {
  std::string_view path;
  std::string_view mime_type;
  std::span<const std::uint8_t> brotli;
};

struct ShellConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  WindowConfig window;
  std::string_view content_security_policy;
  // Hashes ('sha256-...') of the entry page's inline scripts, added to its policy when served.
  std::span<const std::string_view> entry_script_hashes;
  // The shell commands the page may call besides the program's own.
  std::span<const std::string_view> granted_commands;
  std::span<const PageAsset> assets;
  std::span<const std::uint8_t> icon_png;  // the window and tray icon
};

}  // namespace platform
