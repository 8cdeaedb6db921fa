// One running instance per identifier: the first process holds a lock on a file in a private
// runtime folder and listens on a socket beside it; a later launch finds the lock taken and
// hands its arguments over the socket. The lock dies with its process, so a crashed primary
// never blocks a launch.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The primary's guard, or none when another instance runs (the arguments have then been
  // handed over, if it could be reached). A failure means no rule can be kept.
  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         const std::vector<std::string>& args,
                                                         bool& is_primary);
  ~SingleInstance();

  // Starts serving later launches on the main loop; `handler` runs on the main thread.
  void serve(Handler handler);

  static std::filesystem::path runtime_dir(std::string_view identifier);

 private:
  SingleInstance(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}
  static int on_connection(int fd, unsigned condition, void* self);

  int lock_fd_;
  int socket_fd_;
  unsigned source_ = 0;
  Handler handler_;
};

}  // namespace platform
