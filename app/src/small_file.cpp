/*
 * Reads a file whole into a string, and replaces one by renaming a finished temporary file over
 * it. Read failures come back as an errno value and replacement failures as text; once the
 * temporary file exists, each failure goes through give_up, which removes it.
 */
#include "small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_ops.h"
#include "os_error.h"

namespace {

// Callers take 0 as success, so a failure with errno at 0 becomes EIO.
int last_errno() { return errno != 0 ? errno : EIO; }

}  // namespace

int read_whole_file(const std::filesystem::path& path, std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_errno();
  bytes.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

Result<void> replace_small_file(const std::filesystem::path& target, std::string_view bytes) {
  auto temp = create_temp_file(target.parent_path(), ".tmp", "");
  if (!temp) return Failure{temp.error()};
  auto give_up = [&](std::string text) -> Result<void> {
    temp->fd.reset();
    (void)::unlink(temp->path.c_str());
    return Failure{std::move(text)};
  };
  if (const int error = write_all(temp->fd.get(), bytes); error != 0) {
    return give_up(os_error_text(error));
  }
  // Flushed before the rename, so the target's name does not come to stand for data still missing
  // from the disk.
  if (::fsync(temp->fd.get()) != 0) return give_up(os_error_text(last_errno()));
  if (const int error = temp->fd.reset(); error != 0) return give_up(os_error_text(error));
  if (const int error = move_replacing(temp->path, target); error != 0) {
    return give_up("failed to persist temporary file: " + os_error_text(error));
  }
  return {};
}
