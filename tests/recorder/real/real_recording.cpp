/*
 * Measures how long a recording plays by running ffprobe over its video and reading the frame
 * times it prints.
 */
#include "real_recording.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

extern char** environ;

using std::filesystem::path;

// Answers empty text when the command cannot start or exits with nonzero, even if it had already
// printed something.
std::string output_of(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Ends only at end of file, so the parent's write end has to be closed first; draining before
  // waitpid keeps a child from blocking on a full pipe.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return {};
  }
  return text;
}

// The latest frame time plus one frame at 30 a second: a last frame at 3.9667 gives 4.0. Stays -1
// when no time was read.
double decoded_seconds(const path& file) {
  const std::string out =
      output_of({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "frame=pts_time", "-of", "csv=p=0", file.string()});
  double end = -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // std::stod throws on a line without a leading number, which is skipped.
    try {
      end = std::max(end, std::stod(line) + 1.0 / 30);
    } catch (...) {
    }
  }
  return end;
}
