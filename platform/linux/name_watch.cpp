// The name watch over inotify. An open file that loses its last name reports IN_ATTRIB (its link
// count changed), not IN_DELETE_SELF, which waits for the last descriptor to close; the folder
// reports the name going (IN_DELETE, IN_MOVED_FROM) or coming (IN_CREATE, IN_MOVED_TO), and every
// folder on the way reports being removed or moved itself. A file system mounted over a folder
// says nothing: that is left to the caller's own looks.
//
// Once the name went, the wait goes on until what took it is done. `rm -rf` of the save folder
// takes the file long before it removes the folder, and a copy put back in the meantime would
// make the removal fail: so the wait lasts while the folder keeps changing and ends soon after
// the folder itself is gone (unless the folder holding it is being emptied as well), or once the
// folder has been still for a while.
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

// The folder is gone: what still belongs to its removal (the folder holding it being emptied
// too) comes within this. Kept short: until the copy stands, a process that dies loses it all.
constexpr auto kRest = std::chrono::milliseconds(1);
// The folder stays (the file alone taken, or a removal under way): it is done once nothing has
// changed in it for this long, far more than a remover held up on a busy machine pauses.
constexpr auto kStill = std::chrono::milliseconds(250);
// However busy the folder stays, the wait ends this long after the name went.
constexpr auto kLongestWait = std::chrono::seconds(5);

constexpr uint32_t kOnFile = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kOnFolderSelf = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kOnFolder = kOnFolderSelf | IN_DELETE | IN_MOVED_FROM | IN_CREATE | IN_MOVED_TO;
// The folder holding the save folder: whether it is being emptied too.
constexpr uint32_t kOnParent = kOnFolderSelf | IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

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

// What the events read so far say about the folders on the name's way.
struct Seen {
  bool concerned = false;       // something may have happened to the name
  bool folder_gone = false;     // the file's folder was removed or moved
  bool parent_gone = false;     // ...and so was the folder holding it
  bool parent_emptied = false;  // another name went from the folder holding the file's folder
};

class InotifyNameWatch final : public NameWatch {
 public:
  explicit InotifyNameWatch(const std::filesystem::path& file)
      : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        waker_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        name_(file.filename().native()),
        folder_name_(file.parent_path().filename().native()) {
    if (inotify_.get() < 0) return;
    file_ = ::inotify_add_watch(inotify_.get(), file.c_str(), kOnFile);
    std::filesystem::path folder = file.parent_path();
    folder_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kOnFolder);
    if (!folder.has_relative_path()) return;
    folder = folder.parent_path();
    parent_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kOnParent);
    while (folder.has_relative_path()) {
      folder = folder.parent_path();
      ::inotify_add_watch(inotify_.get(), folder.c_str(), kOnFolderSelf);
    }
  }

  bool wait(std::chrono::milliseconds timeout) override {
    if (woken_.exchange(false)) return false;  // woken while no wait was under way
    Seen seen;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!seen.concerned) {
      if (events_before(until, seen) != Came::events) return false;
    }
    const auto latest = std::chrono::steady_clock::now() + kLongestWait;
    for (;;) {
      const bool removal_done = seen.folder_gone && (seen.parent_gone || !seen.parent_emptied);
      const auto rest = std::chrono::steady_clock::now() + (removal_done ? kRest : kStill);
      switch (events_before(std::min(rest, latest), seen)) {
        case Came::events:
          continue;
        case Came::nothing:
          return true;
        case Came::wake:
          return false;
      }
    }
  }

  void wake() override {
    const uint64_t one = 1;
    // The event counter stays set until a wait reads it. Without one, the wait under way lasts
    // its timeout and the next one ends at once.
    if (waker_.get() < 0 || ::write(waker_.get(), &one, sizeof one) != sizeof one) woken_ = true;
  }

 private:
  enum class Came { events, nothing, wake };

  // Waits until `until` for events and notes what they say in `seen`.
  Came events_before(std::chrono::steady_clock::time_point until, Seen& seen) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() < 0) return Came::nothing;
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {waker_.get(), POLLIN, 0}};
      // A millisecond more, so that a rest shorter than one is not polled away in a busy loop.
      const int ready = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Came::nothing;
      if (fds[1].revents != 0) {
        uint64_t count = 0;
        (void)!::read(waker_.get(), &count, sizeof count);
        return Came::wake;
      }
      if (drain(seen)) return Came::events;
    }
  }

  // Reads what inotify holds into `seen`; true when any of it was about the folders on the way.
  bool drain(Seen& seen) {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
      const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got <= 0) return any;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        any = note(*event, seen) || any;
      }
    }
  }

  // Notes one event; true when it tells of a change on the name's way.
  bool note(const inotify_event& event, Seen& seen) {
    const bool self_gone = (event.mask & kSelfGone) != 0;
    if (event.wd == folder_) {
      if (event.len > 0) {
        seen.concerned = seen.concerned || name_ == event.name;
      } else if (self_gone) {
        seen.concerned = seen.folder_gone = true;
      }
      return true;
    }
    if (event.wd == parent_) {
      if (event.len == 0) {
        if (self_gone) seen.concerned = seen.folder_gone = seen.parent_gone = true;
      } else if (folder_name_ == event.name) {
        seen.concerned = seen.folder_gone = true;
      } else {
        seen.parent_emptied = true;
      }
      return true;
    }
    // The file, a folder further up, or the queue overflowing: all worth a look. A folder further
    // up gone takes the save folder and its parent with it.
    seen.concerned = true;
    if (event.wd != file_ && self_gone) seen.folder_gone = seen.parent_gone = true;
    return true;
  }

  Fd inotify_;
  Fd waker_;
  std::string name_;
  std::string folder_name_;
  int file_ = -1;
  int folder_ = -1;
  int parent_ = -1;
  std::atomic<bool> woken_{false};
};

}  // namespace

std::unique_ptr<NameWatch> watch_name(const std::filesystem::path& file) {
  return std::make_unique<InotifyNameWatch>(file);
}

}  // namespace platform
