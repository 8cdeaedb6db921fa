/*
 * Forks and executes programs and reaps them by process id. An id from spawn is to be waited for
 * once, through exit_status or by the BackgroundProgram that holds it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int spawn(const std::vector<std::string>& argv, int out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) {
      dup2(out >= 0 ? out : quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    // Reached only when execvp fails, so exit_status then reports 127; _exit keeps the child from
    // flushing stdio buffers copied from the parent.
    _exit(127);
  }
  return pid;
}

int exit_status(int pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_program(const std::vector<std::string>& argv) { return exit_status(spawn(argv)); }

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) : pid_(spawn(argv)) {}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}
