#include "second_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace {

bool leads_to(const std::filesystem::path& name, const HeldPartial& held) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && info.st_dev == held.device() &&
         info.st_ino == held.inode();
}

}  // namespace

std::filesystem::path second_name_in(const std::filesystem::path& folder,
                                     const std::filesystem::path& partial) {
  return folder / partial.filename();
}

SecondName::SecondName(const HeldPartial& held, const std::filesystem::path& partial,
                       const std::optional<std::filesystem::path>& folder)
    : held_(held) {
  if (held.fd() < 0 || !folder) return;
  std::error_code made;
  std::filesystem::create_directories(*folder, made);
  if (made) return;
  const std::filesystem::path name = second_name_in(*folder, partial);
  // Through the open file, so that the name leads to the very file the recording holds, even
  // when another file has taken the partial name meanwhile. Without /proc, the partial name is
  // linked and then checked.
  const std::string open_file = "/proc/self/fd/" + std::to_string(held.fd());
  if (::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno != ENOENT || ::link(partial.c_str(), name.c_str()) != 0) return;
  }
  if (!leads_to(name, held)) {
    ::unlink(name.c_str());
    return;
  }
  path_ = name;
}

bool SecondName::stands() const { return path_ && leads_to(*path_, held_); }

void SecondName::remove() {
  if (stands()) ::unlink(path_->c_str());
  path_.reset();
}
