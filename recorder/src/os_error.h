// How an operating-system error reaches the user: the system's message, then its number.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// "No such file or directory (os error 2)".
std::string os_error_text(int error);
std::string os_error_text(const std::error_code& error);

// The creation of a temporary file failed: the error, then " at path " and the quoted path.
std::string temp_file_error_text(int error, const std::filesystem::path& path);

// A path as shown inside a message: its text, anything that is not valid UTF-8 as U+FFFD.
std::string display_path(const std::filesystem::path& path);
