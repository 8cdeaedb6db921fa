// The one loop that reads or writes a span at a file offset: it goes on after interrupted and
// short transfers, stops at the file's end or on the first failure with that failure's errno,
// and never goes round for ever on a write that puts nothing. A program of its own: it replaces
// the process's pread and pwrite with scripted ones to make what real files rarely do happen.
#include "positioned_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What one call does: fail with `error` when `bytes` is negative, else move at most `bytes`
// (through the real call).
struct Step {
  ssize_t bytes;
  int error = 0;
};

std::deque<Step> script;  // the next calls; once it runs out, calls are the real ones
int calls = 0;

template <typename Real>
ssize_t scripted(size_t count, Real real) {
  ++calls;
  if (script.empty()) return real(count);
  const Step step = script.front();
  script.pop_front();
  if (step.bytes < 0) {
    errno = step.error;
    return -1;
  }
  return real(std::min(count, static_cast<size_t>(step.bytes)));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* into, size_t count, off_t offset) noexcept {
  return scripted(count, [&](size_t n) { return syscall(SYS_pread64, fd, into, n, offset); });
}

extern "C" ssize_t pwrite(int fd, const void* from, size_t count, off_t offset) noexcept {
  return scripted(count, [&](size_t n) { return syscall(SYS_pwrite64, fd, from, n, offset); });
}

namespace {

// An unnamed file that goes with its descriptor.
class ScratchFile {
 public:
  ScratchFile()
      : fd_(open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR, 0600)) {}
  ~ScratchFile() { close(fd_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int fd() const { return fd_; }
  std::string bytes() const {
    std::string out(static_cast<size_t>(lseek(fd_, 0, SEEK_END)), '\0');
    const auto got = syscall(SYS_pread64, fd_, out.data(), out.size(), 0);
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
  }

 private:
  int fd_;
};

constexpr char kData[] = "0123456789abcdef";

TEST(PositionedWrite, GoesOnAfterShortWritesAndStopsOnTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    int error;
    int calls;
    size_t put;  // bytes of kData in the file at offset 4
  };
  const Case cases[] = {
      {"interrupted and short writes", {{-1, EINTR}, {3}, {-1, EINTR}, {5}}, 0, 5, 16},
      // Trying again would put nothing again, for ever.
      {"a write that puts nothing", {{3}, {0}}, EIO, 2, 3},
      {"a failure without an errno", {{-1, 0}}, EIO, 1, 0},
      {"a failure after part", {{4}, {-1, ENOSPC}}, ENOSPC, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile file;
    ASSERT_GE(file.fd(), 0) << std::strerror(errno);
    script.assign(c.script.begin(), c.script.end());
    calls = 0;
    EXPECT_EQ(positioned_io::write_at(file.fd(), 4, kData, 16), c.error);
    EXPECT_EQ(calls, c.calls);
    script.clear();
    const std::string expected = c.put == 0 ? "" : std::string(4, '\0') + std::string(kData, c.put);
    EXPECT_EQ(file.bytes(), expected);
  }
}

TEST(PositionedRead, GoesOnUntilTheFileEndsAndStopsOnTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    int error;
    size_t count;
    int calls;
  };
  // 12 bytes lie past offset 4; 20 are asked for.
  const Case cases[] = {
      {"interrupted and short reads up to the end", {{-1, EINTR}, {2}}, 0, 12, 4},
      {"a failure after part", {{5}, {-1, EIO}}, EIO, 5, 2},
      {"a failure without an errno", {{-1, 0}}, EIO, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile file;
    ASSERT_GE(file.fd(), 0) << std::strerror(errno);
    ASSERT_EQ(positioned_io::write_at(file.fd(), 0, kData, 16), 0);
    script.assign(c.script.begin(), c.script.end());
    calls = 0;
    char into[20] = {};
    const auto read = positioned_io::read_at(file.fd(), 4, into, sizeof into);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.count, c.count);
    EXPECT_EQ(calls, c.calls);
    script.clear();
    EXPECT_EQ(std::string(into, read.count), std::string(kData + 4, read.count));
  }
}

}  // namespace
