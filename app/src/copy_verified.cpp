/*
 * Streams the source in 64 KiB pieces into a temporary file in the target's own folder, then
 * checks the size, flushes, closes and finally moves it to its name. Each step must succeed before
 * the next starts, so the target name is taken only by a fully written copy. Once the temporary
 * exists, every failure leaves through give_up, which closes and unlinks it.
 */
#include "copy_verified.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_ops.h"
#include "os_error.h"

namespace {

constexpr char kSizeMismatch[] = "복사 크기 불일치";
constexpr char kInvalidParameter[] = "invalid input parameter";

// Never yields 0, since callers treat 0 as success.
int last_errno() { return errno != 0 ? errno : EIO; }

// Copies until the end of `from`; answers the byte count or the errno (negative).
long long copy_bytes(int from, int to, int& error) {
  char buffer[1 << 16];
  long long copied = 0;
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return copied;
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so nothing is lost by retrying.
      if (errno == EINTR) continue;
      error = last_errno();
      return -1;
    }
    if (const int failed = write_all(to, std::string_view(buffer, size_t(got))); failed != 0) {
      error = failed;
      return -1;
    }
    copied += got;
  }
}

}  // namespace

Result<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& target,
                           bool replace) {
  UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return Failure{os_error_text(last_errno())};
  const std::filesystem::path folder = target.parent_path();
  if (folder.empty()) return Failure{kInvalidParameter};
  auto temp = create_temp_file(folder, ".tmp", "");
  if (!temp) return Failure{temp.error()};

  auto give_up = [&](std::string text) -> Result<void> {
    temp->fd.reset();
    (void)::unlink(temp->path.c_str());
    return Failure{std::move(text)};
  };
  struct stat info {};
  if (::fstat(input.get(), &info) != 0) return give_up(os_error_text(last_errno()));
  int error = 0;
  const long long copied = copy_bytes(input.get(), temp->fd.get(), error);
  if (copied < 0) return give_up(os_error_text(error));
  // The size was taken before copying, so a source that grew or shrank meanwhile is refused.
  if (copied != static_cast<long long>(info.st_size)) return give_up(kSizeMismatch);
  if (::fsync(temp->fd.get()) != 0) return give_up(os_error_text(last_errno()));
  // Closing can still report a write error, so it is checked before the move.
  if (const int closed = temp->fd.reset(); closed != 0) return give_up(os_error_text(closed));
  const int moved =
      replace ? move_replacing(temp->path, target) : move_without_replace(temp->path, target);
  if (moved != 0) return give_up(os_error_text(moved));
  return {};
}
