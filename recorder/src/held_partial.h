// The partial file held open by the recording thread for the whole recording. Its name can go
// while the engine writes (the folder removed or renamed, the file deleted): the open file still
// holds everything, and from it the recording can be written out again.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "file_calls.h"
#include "file_ops.h"

class HeldPartial {
 public:
  // Opens `partial` for reading. When it cannot be opened, nothing is held and lost() never
  // holds: the engine then meets the same trouble and reports it.
  explicit HeldPartial(std::filesystem::path partial, FileCalls calls = {});

  // The partial path no longer leads to the held file: another file or none stands under it, or
  // the name cannot be followed. Not on an error that passes, which the next look tells apart.
  bool lost() const;

  // The partial path leads to the held file this very moment. Any look that cannot say so (an
  // error, however passing) answers false: at the end of a recording, a name that cannot be
  // shown to hold the recording must not be trusted with it.
  bool still_named() const;

  // The open file for reading, -1 when nothing is held.
  int fd() const { return fd_.get(); }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // Its permission bits when it was opened.
  mode_t mode() const { return mode_; }

 private:
  std::filesystem::path partial_;
  FileCalls calls_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  mode_t mode_ = 0;
};
