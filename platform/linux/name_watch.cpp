// The name watch over inotify. An open file that loses its last name reports IN_ATTRIB (its link
// count changed), not IN_DELETE_SELF, which waits for the last descriptor to close; the folder
// reports the name going (IN_DELETE, IN_MOVED_FROM) or coming (IN_CREATE, IN_MOVED_TO), and every
// folder on the way reports being removed or moved itself. A file system mounted over a folder
// says nothing: that is left to the caller's own looks. The wait ends as soon as the name may
// have gone: the recording keeps a name of its own elsewhere, so nothing the caller does then
// lands in a folder the user is still removing.
#include "platform/name_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kOnFile = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kOnFolderSelf = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kOnFolder = kOnFolderSelf | IN_DELETE | IN_MOVED_FROM | IN_CREATE | IN_MOVED_TO;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class InotifyNameWatch final : public NameWatch {
 public:
  explicit InotifyNameWatch(const std::filesystem::path& file)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        waker_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        name_(file.filename().native()) {
    if (inotify_.get() < 0) return;
    ::inotify_add_watch(inotify_.get(), file.c_str(), kOnFile);
    std::filesystem::path folder = file.parent_path();
    folder_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kOnFolder);
    while (folder.has_relative_path()) {
      folder = folder.parent_path();
      ::inotify_add_watch(inotify_.get(), folder.c_str(), kOnFolderSelf);
    }
  }

  bool wait(std::chrono::milliseconds timeout) override {
    if (woken_.exchange(false)) return false;  // woken while no wait was under way
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() < 0) return false;
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {waker_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      if (fds[1].revents != 0) {
        uint64_t count = 0;
        (void)!::read(waker_.get(), &count, sizeof count);
        return false;
      }
      // Everything queued so far is read at once: what came together is told together.
      if (drain()) return true;
    }
  }

  void wake() override {
    const uint64_t one = 1;
    // The event counter stays set until a wait reads it. Without one, the wait under way lasts
    // its timeout and the next one ends at once.
    if (waker_.get() < 0 || ::write(waker_.get(), &one, sizeof one) != sizeof one) woken_ = true;
  }

 private:
  // Reads what inotify holds; true when any of it may concern the name.
  bool drain() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
      const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got <= 0) return any;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        any = concerns(*event) || any;
      }
    }
  }

  // In the file's folder only events naming the file (or the folder itself) count; the file, a
  // folder further up, or the queue overflowing are all worth a look.
  bool concerns(const inotify_event& event) const {
    if (event.wd == folder_ && event.len > 0) return name_ == event.name;
    return true;
  }

  Fd inotify_;
  Fd waker_;
  std::string name_;
  int folder_ = -1;
  std::atomic<bool> woken_{false};
};

}  // namespace

std::unique_ptr<NameWatch> watch_name(const std::filesystem::path& file) {
  return std::make_unique<InotifyNameWatch>(file);
}

}  // namespace platform
