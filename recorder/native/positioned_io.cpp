/*
 * Loops over pread and pwrite until a whole span is through, each turn resuming at the offset plus
 * what has already moved, without touching the descriptor's own file position. The shorter
 * write_at hands ::pwrite to the overload that holds the loop, so both treat errors alike.
 */
#include "positioned_io.h"

#include <unistd.h>

#include <cerrno>

namespace positioned_io {

namespace {

int failure() { return errno != 0 ? errno : EIO; }

}  // namespace

ReadAt read_at(int fd, uint64_t offset, void* into, size_t count) {
  auto* bytes = static_cast<uint8_t*>(into);
  ReadAt read;
  while (read.count < count) {
    // Cleared before each call, so that failure() cannot report an errno left over from an earlier
    // one.
    errno = 0;
    const ssize_t got = ::pread(fd, bytes + read.count, count - read.count,
                                static_cast<off_t>(offset + read.count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read.error = failure();
      break;
    }
    if (got == 0) break;  // the file ends here
    read.count += static_cast<size_t>(got);
  }
  return read;
}

int write_at(int fd, uint64_t offset, const void* from, size_t count) {
  return write_at(fd, offset, from, count, ::pwrite);
}

int write_at(int fd, uint64_t offset, const void* from, size_t count, const PutCall& call) {
  const auto* bytes = static_cast<const uint8_t*>(from);
  for (size_t put = 0; put < count;) {
    errno = 0;
    const ssize_t n = call(fd, bytes + put, count - put, static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure();
    // Nothing put and no error: trying again would only go round for ever.
    if (n == 0) return EIO;
    put += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace positioned_io
