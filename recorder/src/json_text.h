// JSON strings written by hand where the exact bytes matter: the history file and the records
// the page reads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

// A JSON string of UTF-8 text: quote and backslash escaped, control characters as \b \t \n \f \r
// or \u00xx, everything else unchanged.
std::string json_string(std::string_view text);

// Fails with "path contains invalid UTF-8 characters" for a path that is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
Result<std::string> path_json(const std::filesystem::path& path);
