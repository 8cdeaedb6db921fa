// The program's small files (shortcuts.json, widget-position): read whole, and replaced
// atomically through a flushed temporary sibling so a crash leaves the old or the new file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

// Reads the whole file into `bytes`; answers 0 or the errno of the failure.
int read_whole_file(const std::filesystem::path& path, std::string& bytes);

// Writes `bytes` to ".tmp" + six random characters in the target's folder, flushes it and
// renames it over `target`. A failed rename reads "failed to persist temporary file: {}". The
// temporary file never outlives a failure.
Result<void> replace_small_file(const std::filesystem::path& target, std::string_view bytes);
