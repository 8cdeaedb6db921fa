// Records the first monitor (whole, or a 1280 x 720 rectangle) through record_screen for a
// number of seconds, with or without sound, and prints what it cost: frames written and skipped,
// the first frame indices, CPU time per frame, peak memory, the time from the stop to the
// finished file and, every five seconds, the resident size. With "exec SECONDS", runs a program
// instead (the ffmpeg side of the comparison), stops it with SIGINT after that many seconds and
// prints its CPU time, peak memory and the time from the signal to its exit.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/first_monitor.h"
#include "platform/clock.h"
#include "recorder/native/engine.h"
#include "recorder/native/utf16.h"

namespace {

struct Run {
  platform::Clock& clock = platform::monotonic_clock();
  int64_t start = 0;
  int64_t seconds = 10;
  int64_t written = 0;     // progress calls: frames really written
  int64_t last_index = 0;  // frames_written of the last progress: the timeline's length
  int64_t next_sample = 0;
  int64_t stopped = 0;  // when the stop was answered
  std::vector<long> rss_kb;
  std::vector<int64_t> first_indices;
};

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int run_program(int seconds, char** argv) {
  platform::Clock& clock = platform::monotonic_clock();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  const int64_t stop_at = clock.now() + int64_t{seconds} * 1'000'000'000;
  int64_t stopped = 0;
  while (wait4(pid, &status, stopped ? 0 : WNOHANG, &usage) == 0) {
    if (clock.now() >= stop_at) {
      stopped = clock.now();
      kill(pid, SIGINT);
    } else {
      const timespec tick{0, 10'000'000};
      nanosleep(&tick, nullptr);
    }
  }
  std::printf("cpu_s=%.3f peak_rss_kb=%ld status=%d stop_ms=%.0f\n", cpu_seconds(usage),
              usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              stopped ? static_cast<double>(clock.now() - stopped) / 1e6 : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "exec") == 0)
    return run_program(std::atoi(argv[2]), argv + 3);
  if (argc < 5) {
    std::fprintf(stderr, "usage: record_bench whole|rect mp4|webm seconds out-file [sound]\n");
    return 2;
  }
  const bool whole = std::strcmp(argv[1], "whole") == 0;
  const bool webm = std::strcmp(argv[2], "webm") == 0;
  const bool sound = argc >= 6 && std::strcmp(argv[5], "sound") == 0;
  Run run;
  run.seconds = std::atoi(argv[3]);
  const auto path = utf16::from_utf8(argv[4]).value_or(u"");

  const bench::Monitor monitor = bench::first_monitor();
  if (!monitor.found) {
    std::fprintf(stderr, "no monitor\n");
    return 1;
  }
  const int32_t width = whole ? monitor.width : 1280, height = whole ? monitor.height : 720;
  const int32_t x = whole ? 0 : 320, y = whole ? 0 : 180;

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  run.start = run.clock.now();
  run.next_sample = run.start;
  int32_t interrupted = 0;
  const int32_t result = record_screen(
      monitor.id.c_str(), monitor.left, monitor.top, monitor.width, monitor.height, x, y, width,
      height, 0, webm, sound, path.c_str(),
      [](void* context) -> int32_t {
        auto* r = static_cast<Run*>(context);
        const int64_t now = r->clock.now();
        if (now >= r->next_sample) {
          r->rss_kb.push_back(resident_kb());
          r->next_sample += 5'000'000'000;
        }
        if (now - r->start < r->seconds * 1'000'000'000) return ControlRun;
        if (r->stopped == 0) r->stopped = now;
        return ControlStop;
      },
      [](void* context, int64_t frames, uint8_t) {
        auto* r = static_cast<Run*>(context);
        ++r->written;
        r->last_index = frames;
        if (r->first_indices.size() < 5) r->first_indices.push_back(frames - 1);
      },
      &run, &interrupted);
  getrusage(RUSAGE_SELF, &after);
  const double stop_ms = static_cast<double>(run.clock.now() - run.stopped) / 1e6;

  const double cpu = cpu_seconds(after) - cpu_seconds(before);
  std::printf(
      "result=0x%08X frames=%lld timeline=%lld skipped=%lld cpu_s=%.3f "
      "cpu_ms_per_frame=%.2f stop_ms=%.0f peak_rss_kb=%ld rss_kb=",
      static_cast<unsigned>(result), static_cast<long long>(run.written),
      static_cast<long long>(run.last_index), static_cast<long long>(run.last_index - run.written),
      cpu, run.written ? cpu * 1000 / static_cast<double>(run.written) : 0.0, stop_ms,
      after.ru_maxrss);
  for (size_t i = 0; i < run.rss_kb.size(); ++i) std::printf("%s%ld", i ? "," : "", run.rss_kb[i]);
  std::printf(" first=");
  for (size_t i = 0; i < run.first_indices.size(); ++i)
    std::printf("%s%lld", i ? "," : "", static_cast<long long>(run.first_indices[i]));
  std::printf("\n");
  return result == 0 ? 0 : 1;
}
