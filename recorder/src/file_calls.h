// The system calls through which a recording's partial file is watched and written back. The
// program uses the system's own; a test replaces one of them to make it fail at the exact call,
// as a network or FUSE save folder can fail any of them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>

#include "positioned_io.h"

struct FileCalls {
  std::function<int(const char* path, struct stat* info)> stat =
      [](const char* path, struct stat* info) { return ::stat(path, info); };
  std::function<int(int fd, struct stat* info)> fstat = [](int fd, struct stat* info) {
    return ::fstat(fd, info);
  };
  positioned_io::PutCall pwrite = [](int fd, const void* bytes, size_t length, off_t offset) {
    return ::pwrite(fd, bytes, length, offset);
  };
};
