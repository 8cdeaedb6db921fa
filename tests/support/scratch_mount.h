// A small file system of a test's own: a tmpfs mounted over a folder for the test's life, to
// make a full disk or a read-only folder really happen. The test programs that use it run in
// mount namespaces of their own (own_mounts_main.cpp), where they may mount as root or as a user.
#pragma once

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
  // Why the mount failed.
  const std::string& why() const { return why_; }
  // Makes it read-only; false when it cannot.
  bool make_read_only();

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};
