// Path equality by components, without touching the file system.
#pragma once

#include <filesystem>

// Separated by "/" only (a backslash is an ordinary file-name character here); repeated and
// trailing separators ignored; "." dropped unless first; ".." kept as it is; case-sensitive.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
