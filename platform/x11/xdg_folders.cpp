// Known folders from the XDG user directories: the user's own choice in user-dirs.dirs, else
// the customary folder under the home folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/known_folders.h"

namespace platform {
namespace {

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// The value of `key` in user-dirs.dirs: a quoted path, absolute or starting with $HOME.
std::optional<std::string> user_dir(const std::string& home, const std::string& key) {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    config = home + "/.config";
  }
  std::ifstream file(config + "/user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(file, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    found = value;  // the last assignment wins, as when the file is sourced
  }
  return found;
}

}  // namespace

std::optional<std::string> videos_folder() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  if (auto chosen = user_dir(*home, "XDG_VIDEOS_DIR")) return chosen;
  return *home + "/Videos";
}

}  // namespace platform
