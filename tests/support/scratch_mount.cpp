#include "scratch_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <system_error>

ScratchMount::ScratchMount(const std::filesystem::path& at, long kilobytes) : at_(at) {
  std::error_code made;
  std::filesystem::create_directories(at, made);
  const std::string options = "size=" + std::to_string(kilobytes) + "k";
  mounted_ = ::mount("pelmora-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) why_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
}

ScratchMount::~ScratchMount() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

// Read-only at the mount point rather than the file system's own flag, which a user namespace
// may not change; writes there fail with EROFS all the same.
bool ScratchMount::make_read_only() {
  return mounted_ &&
         ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}
