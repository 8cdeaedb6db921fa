#include "private_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string servers_script() {
  if (const char* set = std::getenv("PELMORA_SERVERS_SH"); set && *set) return set;
  return (std::filesystem::path(__FILE__).parent_path() / "../../scripts/lib/servers.sh")
      .lexically_normal()
      .string();
}

}  // namespace

PrivateServer::PrivateServer(const std::string& start, const std::string& prepare) {
  // Close-on-exec, so that no other child of the test holds the keep-alive pipe open.
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  // The script records what its start functions launch, so stop_servers finds it even from a
  // command substitution; the shell stops them all when its input closes, which happens when
  // this object goes or the test process dies, however it ends. Without a display or a session
  // bus, PulseAudio cannot reach (or autolaunch) a bus that another test's server has already
  // claimed its name on.
  std::string script =
      "source \"$1\"; trap stop_servers EXIT; unset DISPLAY DBUS_SESSION_BUS_ADDRESS; "
      "address=$(" +
      start + ") || exit 1; ";
  if (!prepare.empty()) script += "{ " + prepare + "; } || exit 1; ";
  script += "printf '%s\\n' \"$address\"; read -r _ || true";
  const std::string library = servers_script();
  pid_ = fork();
  if (pid_ < 0) {
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    return;
  }
  if (pid_ == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execlp("bash", "bash", "-c", script.c_str(), "bash", library.c_str(), nullptr);
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  keep_alive_ = to_child[1];
  char c = 0;
  while (read(from_child[0], &c, 1) == 1 && c != '\n') address_ += c;
  close(from_child[0]);
}

PrivateServer::~PrivateServer() {
  if (keep_alive_ >= 0) close(keep_alive_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}
