// Opening the last recording with its program, or revealing it or a partial file in the file
// manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"

// "file://" and the absolute path, every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& absolute);

// Only a path the recorder itself lists is ever handed to a program: `last`, or a pending
// file matched by path and then taken from the recorder's list.
Result<void> open_output(App& app, bool folder,
                         const std::optional<std::filesystem::path>& pending);
