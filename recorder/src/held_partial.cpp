#include "held_partial.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

HeldPartial::HeldPartial(std::filesystem::path partial, FileCalls calls)
    : partial_(std::move(partial)), calls_(std::move(calls)) {
  UniqueFd fd(::open(partial_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat held {};
  if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0) return;
  fd_ = std::move(fd);
  device_ = held.st_dev;
  inode_ = held.st_ino;
  mode_ = held.st_mode & 0777;
}

bool HeldPartial::lost() const {
  if (fd_.get() < 0) return false;
  struct stat named {};
  errno = 0;
  if (calls_.stat(partial_.c_str(), &named) != 0) {
    // Whatever keeps the name from leading to the file (the folder gone, replaced by a link
    // that loops, or shut to us) keeps the recording from being found under it at the end. An
    // error that passes (the disk, the memory) says nothing of the name: it is looked at again.
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ELOOP:
      case EACCES:
      case ENAMETOOLONG:
        return true;
      default:
        return false;
    }
  }
  return named.st_dev != device_ || named.st_ino != inode_;
}

bool HeldPartial::still_named() const {
  if (fd_.get() < 0) return false;
  struct stat named {};
  if (calls_.stat(partial_.c_str(), &named) != 0) return false;
  return named.st_dev == device_ && named.st_ino == inode_;
}
