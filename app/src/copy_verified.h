// A copy that is complete and on the disk before it takes the target's name.
#pragma once

#include <filesystem>

#include "result.h"

// Copies `source` into a flushed temporary sibling of `target` and renames it there
// (replacing only with `replace`). Never touches `source`; leaves no temporary file.
Result<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& target,
                           bool replace);
