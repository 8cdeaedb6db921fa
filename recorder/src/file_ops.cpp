/*
 * Moves, creates and writes files through POSIX calls and hands a failure back as an errno, or as
 * a message for temporary files. move_without_replace turns to move_by_link where the rename flag
 * is not supported. UniqueFd closes what create_new_file opens, while create_temp_file passes its
 * descriptor on to the caller still open.
 */
#include "file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "os_error.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::reset() {
  if (fd_ < 0) return 0;
  // The descriptor is forgotten before the close, so a failed close is not tried again on a number
  // that may by then belong to another file.
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

namespace {

// A failed call that left errno 0 still failed.
int last_error() { return errno != 0 ? errno : EIO; }

}  // namespace

int move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = last_error();
  // File systems without the flag answer EINVAL; kernels without the call, ENOSYS.
  if (error == EINVAL || error == ENOSYS) return move_by_link(from, to);
  return error;
}

int move_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  // link fails with EEXIST when the new name is taken, which keeps the no-replace rule without a
  // separate check.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  // If the old name cannot be removed, the new one is taken back, so that the file does not stay
  // under two names.
  if (::unlink(from.c_str()) != 0) {
    const int error = last_error();
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

int move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : last_error();
}

int create_new_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return last_error();
  return fd.reset();
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

bool is_existing_file(const std::filesystem::path& path) {
  if (path.empty() || has_nul(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

Result<TempFile> create_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string_view suffix) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // sizeof counts the closing NUL, so 63 - 2 = 61 is the index of the last character.
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
  // 62^6 names: a collision is rare, a hundred in a row means something else is wrong.
  constexpr int attempts = 100;
  std::filesystem::path path;
  int error = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += alphabet[pick(random)];
    name += suffix;
    path = folder / name;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return TempFile{std::move(fd), std::move(path)};
    error = last_error();
    // Only a taken name is worth another draw; a missing folder would fail the same way each time.
    if (error != EEXIST) break;
  }
  return Failure{temp_file_error_text(error, path)};
}
