// The file operations the recorder needs, as POSIX calls that answer an errno (0 on success).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

// Owns one open file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; answers the close's errno.
  int reset();

 private:
  int fd_ = -1;
};

// Renames `from` to `to` unless `to` exists (EEXIST then). Never replaces: an earlier
// recording under that name must survive.
int move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same by a hard link and an unlink, for file systems without an atomic no-replace rename.
int move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to`, replacing `to`.
int move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates an empty file that did not exist (EEXIST when it does) and closes it again.
int create_new_file(const std::filesystem::path& path);

// Writes all of `bytes`.
int write_all(int fd, std::string_view bytes);

// A file that names a path whose metadata can be read, following links, and is no folder.
bool is_existing_file(const std::filesystem::path& path);

// A path whose text holds a NUL would reach the system cut short, naming another file.
bool has_nul(const std::filesystem::path& path);

struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;
};

// Creates a new file named `prefix`, six random characters from [A-Za-z0-9], then `suffix`,
// in `folder`. Never opens an existing file: a taken name is drawn again. Fails with the
// system error and the path it tried.
Result<TempFile> create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string_view suffix);
