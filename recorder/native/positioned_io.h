// Reading and writing a whole span of a file at an offset, as every part that rewrites files in
// place (the MP4 output and its finish, the recording's write-back copy) needs it: one loop each,
// so that interruptions, short transfers and failures are handled alike everywhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace positioned_io {

struct ReadAt {
  int error = 0;     // 0, or the errno of the call that failed
  size_t count = 0;  // bytes read; fewer than asked only where the file ended
};

// Reads `count` bytes at `offset` of `fd` into `into`, going on after interrupted and short
// reads until they are all there or the file ends. A failed call whose errno is 0 answers EIO.
ReadAt read_at(int fd, uint64_t offset, void* into, size_t count);

// Writes all `count` bytes of `from` at `offset` of `fd`, going on after interrupted and short
// writes; 0, or the errno of the call that failed. A write that puts nothing answers EIO, as
// does a failed call whose errno is 0. What was put before a failure stays in the file.
int write_at(int fd, uint64_t offset, const void* from, size_t count);

// The same through `put`, which is called as pwrite is: a test's stand-in makes one call fail.
using PutCall = std::function<ssize_t(int fd, const void* bytes, size_t count, off_t offset)>;
int write_at(int fd, uint64_t offset, const void* from, size_t count, const PutCall& put);

}  // namespace positioned_io
