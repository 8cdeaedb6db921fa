// The user's well-known folders.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The user's Videos folder (UTF-8 path); nullopt when it cannot be found.
std::optional<std::string> videos_folder();

}  // namespace platform
