/*
 * Lets one process per user and identifier run, and passes the arguments of later launches to it.
 * An exclusive lock on a file decides who is first; the winner then listens on a socket beside it,
 * while a loser sends its arguments and working folder there as JSON. Connections are answered
 * from the GLib main loop once serve has been called; until then they wait in the socket's queue.
 * The lock lasts as long as the object does.
 */
#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")";
}

// The path must be shorter than the field, since the zeroed byte after it is what ends the string.
bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

// Gives up silently on failure: the caller is told nothing and ends as a later launch either way.
// Closing the socket marks the end of the message.
void forward(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  sockaddr_un address;
  if (!socket_address(socket_path, address)) return;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::error_code ignored;
    // Arguments need not be UTF-8; invalid bytes are replaced, where the default would throw.
    const std::string message =
        nlohmann::json{{"args", args}, {"cwd", std::filesystem::current_path(ignored).string()}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    size_t sent = 0;
    while (sent < message.size()) {
      // One call may take only part of the message, so the rest is sent in further rounds. If the
      // receiver has gone, the flag turns a fatal SIGPIPE into an error.
      const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  close(fd);
}

}  // namespace

std::filesystem::path SingleInstance::runtime_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    base = runtime;
  } else {
    // An unset or relative variable leads here; user 1000 gets a folder "pelmora-1000" under the
    // temporary one.
    base = std::filesystem::temp_directory_path() / ("pelmora-" + std::to_string(getuid()));
  }
  return base / identifier;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    std::string_view identifier, const std::vector<std::string>& args, bool& is_primary) {
  is_primary = false;
  const auto dir = runtime_dir(identifier);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // The folder must be ours alone: another user could otherwise take the lock or the socket.
  struct stat info;
  // Unlike stat, this does not follow a symbolic link, so a link in the folder's place is refused
  // below. It also reports a folder that could not be created, which is why the error above goes
  // unread.
  if (lstat(dir.c_str(), &info) != 0) return fail(os_error("runtime folder " + dir.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    return fail("runtime folder " + dir.string() + " does not belong to this user");
  }
  chmod(dir.c_str(), 0700);

  const int lock_fd = open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(os_error("lock file"));
  const auto socket_path = dir / "instance.sock";
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    if (errno != EWOULDBLOCK) return fail(os_error("lock"));
    forward(socket_path, args);
    // Success with a null pointer, and is_primary still false, tells the caller that another
    // instance is running.
    return std::unique_ptr<SingleInstance>();
  }

  is_primary = true;
  // Only the lock's holder gets here, so a socket file is a leftover of an ended instance, and
  // bind would fail on it.
  unlink(socket_path.c_str());
  sockaddr_un address;
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_fd < 0 || !socket_address(socket_path, address) ||
      bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_fd, 8) != 0) {
    const std::string text = os_error("instance socket " + socket_path.string());
    if (socket_fd >= 0) close(socket_fd);
    close(lock_fd);
    return fail(text);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, socket_fd));
}

SingleInstance::~SingleInstance() {
  // The source holds a plain pointer to this object and watches the socket, so it goes before
  // either is gone.
  if (source_) g_source_remove(source_);
  close(socket_fd_);
  close(lock_fd_);
}

void SingleInstance::serve(Handler handler) {
  handler_ = std::move(handler);
  source_ =
      g_unix_fd_add(socket_fd_, G_IO_IN,
                    reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_connection), this);
}

int SingleInstance::on_connection(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  // The accepted socket is blocking even though the listening one is not, so the receive timeout
  // below takes effect.
  const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  // The later launch writes one short message and closes; a slow or silent one is cut off.
  timeval timeout{1, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string message;
  char buffer[4096];
  // Reads until the sender closes, a wait passes one second, or 1 MiB has been reached.
  while (message.size() < (1 << 20)) {
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    message.append(buffer, static_cast<size_t>(n));
  }
  close(client);
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  std::vector<std::string> args;
  std::string cwd;
  if (parsed.is_object()) {
    if (parsed.contains("args") && parsed["args"].is_array()) {
      for (const auto& arg : parsed["args"]) {
        if (arg.is_string()) args.push_back(arg.get<std::string>());
      }
    }
    if (parsed.contains("cwd") && parsed["cwd"].is_string()) cwd = parsed["cwd"].get<std::string>();
  }
  // Called even when the message was unreadable, then with empty values: the launch itself still
  // counts.
  if (self->handler_) self->handler_(std::move(args), std::move(cwd));
  return G_SOURCE_CONTINUE;
}

}  // namespace platform
