// Programs that tests run beside themselves, with arguments and no shell. Their chatter is not
// the test's output: errors are dropped, and so is standard output unless the caller takes it.
#pragma once

#include <string>
#include <vector>

// Starts `argv` with its standard output on `out` (dropped when -1); answers the process id,
// or -1 when it could not start.
int spawn(const std::vector<std::string>& argv, int out = -1);

// Waits for a spawned program; answers its exit status, -1 when it did not exit on its own.
int exit_status(int pid);

// Runs a program to its end and answers its exit status.
int run_program(const std::vector<std::string>& argv);

// A program running beside the test, ended when the object goes.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

 private:
  int pid_ = -1;
};
