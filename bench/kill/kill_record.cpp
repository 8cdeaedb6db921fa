// Records a rectangle of the first monitor (or the whole monitor) through record_screen until it
// is killed (or for at most the given number of seconds), printing "frames N" after every written
// frame so that whoever kills it knows how much had been recorded, and, when it stops on its own,
// how long the stop took.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/first_monitor.h"
#include "platform/clock.h"
#include "recorder/native/engine.h"
#include "recorder/native/utf16.h"

namespace {

struct Run {
  platform::Clock& clock = platform::monotonic_clock();
  int64_t start = 0;
  int64_t seconds = 0;
  int64_t last_frame = 0;  // when the last frame was reported
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kill_record mp4|webm out-file max-seconds [sound] [whole]\n");
    return 2;
  }
  const bool webm = std::strcmp(argv[1], "webm") == 0;
  const auto path = utf16::from_utf8(argv[2]).value_or(u"");
  const bool sound = argc >= 5 && std::strcmp(argv[4], "sound") == 0;
  const bool whole = argc >= 6 && std::strcmp(argv[5], "whole") == 0;
  Run run;
  run.seconds = std::atoi(argv[3]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const bench::Monitor monitor = bench::first_monitor();
  if (!monitor.found) {
    std::fprintf(stderr, "no monitor\n");
    return 1;
  }
  run.start = run.clock.now();
  int32_t interrupted = 0;
  const int32_t result = record_screen(
      monitor.id.c_str(), monitor.left, monitor.top, monitor.width, monitor.height, whole ? 0 : 320,
      whole ? 0 : 180, whole ? monitor.width : 1280, whole ? monitor.height : 720, 0, webm, sound,
      path.c_str(),
      [](void* context) -> int32_t {
        auto* r = static_cast<Run*>(context);
        return r->clock.now() - r->start >= r->seconds * 1'000'000'000 ? ControlStop : ControlRun;
      },
      [](void* context, int64_t frames, uint8_t) {
        static_cast<Run*>(context)->last_frame = platform::monotonic_clock().now();
        std::printf("frames %lld\n", static_cast<long long>(frames));
      },
      &run, &interrupted);
  // From the last frame to the file's completion: the encoders' drain and the muxer's end.
  std::printf("result 0x%08X stop_ms %.1f\n", static_cast<unsigned>(result),
              static_cast<double>(run.clock.now() - run.last_frame) / 1e6);
  return result == 0 ? 0 : 1;
}
