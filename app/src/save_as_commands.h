// Saving the last recording under a name the user picks, and the recovery check of a
// partial file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app_state.h"

namespace commands {

Result<std::optional<std::filesystem::path>> save_as(App& app);
Result<std::string> inspect_recovery(App& app, const std::filesystem::path& path);

}  // namespace commands

// The save dialog's one filter: the last file's extension, or "mp4" when it has none.
std::string save_extension(const std::filesystem::path& source);
