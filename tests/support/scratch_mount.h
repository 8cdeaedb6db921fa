// A small file system of a test's own: a tmpfs mounted over a folder for the test's life, to
// make a full disk or a read-only folder really happen. Mounting needs root.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

class ScratchMount {
 public:
  // Mounts a tmpfs of `kilobytes` at `at`, making the folder when it is missing.
  ScratchMount(const std::filesystem::path& at, long kilobytes);
  ~ScratchMount();  // unmounts, lazily when something still holds it
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed; a test that cannot mount skips with it.
  const std::string& why() const { return why_; }
  // Makes it read-only; false when it cannot.
  bool make_read_only();

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Skips the test when `mount` failed for want of root, the one reason it may; fails it on any
// other.
#define REQUIRE_MOUNTED(mount)                                                                   \
  do {                                                                                           \
    if (!(mount).mounted() && ::geteuid() != 0) GTEST_SKIP() << "needs root: " << (mount).why(); \
    ASSERT_TRUE((mount).mounted()) << (mount).why();                                             \
  } while (false)
