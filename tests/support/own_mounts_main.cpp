// The main of the test programs whose tests mount small file systems of their own, to make a full
// disk or a read-only folder really happen. Each process runs in a mount namespace of its own, so
// that nothing it mounts is seen outside it or outlives it, even when a test crashes. Started by a
// user rather than root, it first enters a user namespace in which it is root: there a tmpfs may
// be mounted, and the test servers and files outside answer it as the user it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool write_proc_file(const char* name, const std::string& text) {
  const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Answers why the process could not enter its own namespaces, or "" once it has. Only a process
// with a single thread may enter a user namespace: this runs before any test starts one.
std::string enter_own_mount_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare of a user namespace: ") + std::strerror(errno);
    }
    // The group list cannot be mapped: it must be fixed before the groups are.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return std::string("mapping the user to root: ") + std::strerror(errno);
    }
  }
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // A machine that refuses the namespaces fails only the tests that mount, each saying why its
  // mount failed; this line says where that comes from.
  if (const std::string why = enter_own_mount_namespace(); !why.empty()) {
    std::fprintf(stderr, "no mount namespace of this test program's own (%s)\n", why.c_str());
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
