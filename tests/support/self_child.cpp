/*
 * Runs the same binary again, without arguments, under a copied and extended environment.
 */
#include "self_child.h"

#include <unistd.h>

#include <filesystem>

extern char** environ;

pid_t start_self(const std::vector<std::string>& extra, int close_in_child) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  // Pointers are taken once `env` has stopped growing, and before the fork, because allocating in
  // the child could deadlock on another thread's heap lock.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  char* argv[] = {exe.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(close_in_child);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return child;
}
