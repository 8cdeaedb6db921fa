#include "held_partial.h"

#include <fcntl.h>
#include <sys/stat.h>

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
  // Whatever keeps the name from leading to the file (the folder gone, replaced by a link that
  // loops, or shut to us) keeps the recording from being found under it at the end.
  if (::stat(partial_.c_str(), &named) != 0) return true;
  return named.st_dev != device_ || named.st_ino != inode_;
}
