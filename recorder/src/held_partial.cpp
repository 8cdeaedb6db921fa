#include "held_partial.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "messages.h"
#include "os_error.h"
#include "recording_thread.h"

HeldPartial::HeldPartial(std::filesystem::path partial) : partial_(std::move(partial)) {
  UniqueFd fd(::open(partial_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat held {};
  if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0) return;
  fd_ = std::move(fd);
  device_ = held.st_dev;
  inode_ = held.st_ino;
}

bool HeldPartial::lost() const {
  if (fd_.get() < 0) return false;
  struct stat named {};
  if (::stat(partial_.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
  return named.st_dev != device_ || named.st_ino != inode_;
}

namespace {

// Copies all of `from` into `to` from their starts; an errno.
int copy_all(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
    if (copied == 0) return 0;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;  // this pair of file systems needs a plain copy
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int written = write_all(to, std::string_view(buffer.data(), size_t(got)));
        written != 0) {
      return written;
    }
    offset += got;
  }
}

}  // namespace

Result<std::filesystem::path> HeldPartial::write_out(const std::filesystem::path& folder,
                                                     const std::string& stem,
                                                     const std::string& extension) const {
  const auto cannot_write = [&folder](const std::string& cause) {
    return Failure{fmt::format(text::write_out_failed, display_path(folder), cause)};
  };
  if (fd_.get() < 0) return cannot_write(os_error_text(EBADF));
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return cannot_write(os_error_text(made));

  // Copied under a temporary name first: a final name only ever names a whole recording.
  auto temp = create_temp_file(folder, ".tmp", "");
  if (!temp) return cannot_write(temp.error());
  struct stat held {};
  int error = ::fstat(fd_.get(), &held) == 0 ? 0 : errno;
  if (error == 0 && ::fchmod(temp->fd.get(), held.st_mode & 0777) != 0) error = errno;
  if (error == 0) error = copy_all(fd_.get(), temp->fd.get());
  if (error == 0 && ::fsync(temp->fd.get()) != 0) error = errno;
  if (error == 0) error = temp->fd.reset();
  if (error != 0) {
    ::unlink(temp->path.c_str());
    return cannot_write(os_error_text(error));
  }
  auto named = finalize_output(temp->path, folder, stem, extension);
  if (!named) {
    ::unlink(temp->path.c_str());
    return cannot_write(named.error());
  }
  return named;
}
