// How fast a recording starts: opening the sound capture of the default output device, and a
// whole-monitor recording with sound from the record_screen call to its first control poll and to
// its first frame, and from the stop to the call's return. One line per run, then the median and
// the largest of each figure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/first_monitor.h"
#include "platform/clock.h"
#include "platform/loopback_sound.h"
#include "recorder/native/engine.h"
#include "recorder/native/utf16.h"

namespace {

// Clock readings are in nanoseconds, so a difference divided by this is in milliseconds:
// 250,000,000 becomes 250.0.
constexpr double kMs = 1e6;

// Filled in by the two callbacks of one record_screen call, which reach it through their context
// pointer. A time of -1 means the event has not happened yet, and the callbacks test for that, so
// each run needs a fresh one.
struct Start {
  platform::Clock& clock = platform::monotonic_clock();
  int64_t called = 0;
  int64_t first_poll = -1;
  int64_t first_frame = -1;
  int64_t stopped = -1;
};

struct Figures {
  std::vector<double> open, first_poll, first_frame, stop;
};

// Takes its own copy, so sorting leaves the caller's figures in run order. With an even number of
// runs the median is the upper of the two middle values: for 4 runs, index 2, the third smallest.
// The empty case, as when runs is 0, has to leave early because back() needs an element.
void summary(const char* name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("%-12s median %7.1f ms, largest %7.1f ms\n", name, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: start_bench runs mp4|webm out-folder\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const bool webm = std::strcmp(argv[2], "webm") == 0;
  const std::string folder = argv[3];
  const bench::Monitor monitor = bench::first_monitor();
  if (!monitor.found) {
    std::fprintf(stderr, "no monitor\n");
    return 1;
  }

  Figures figures;
  platform::Clock& clock = platform::monotonic_clock();
  for (int run = 0; run < runs; ++run) {
    const int64_t opening = clock.now();
    std::unique_ptr<platform::LoopbackSound> sound;
    if (const int32_t opened = platform::open_loopback_sound(&sound); opened < 0) {
      std::fprintf(stderr, "opening the sound capture failed: 0x%08X\n", unsigned(opened));
      return 1;
    }
    const double open_ms = double(clock.now() - opening) / kMs;
    // Closed before record_screen is called, so this capture is not held during the recording.
    // open_ms is already taken, so the closing counts in no figure.
    sound.reset();

    // The run number keeps one run from writing over another's file. A name that does not convert
    // becomes an empty path.
    const auto path =
        utf16::from_utf8(folder + "/start-" + std::to_string(run) + (webm ? ".webm" : ".mp4"))
            .value_or(u"");
    Start start;
    int32_t interrupted = 0;
    start.called = clock.now();
    const int32_t result = record_screen(
        monitor.id.c_str(), monitor.left, monitor.top, monitor.width, monitor.height, 0, 0,
        monitor.width, monitor.height, false, webm, true, path.c_str(),
        [](void* context) -> int32_t {
          auto* s = static_cast<Start*>(context);
          const int64_t now = s->clock.now();
          if (s->first_poll < 0) s->first_poll = now;
          // The recording goes on until the progress callback has noted a frame; the next poll
          // after that asks for the stop, so the file stays very short.
          if (s->first_frame < 0) return ControlRun;
          s->stopped = now;
          return ControlStop;
        },
        [](void* context, int64_t, uint8_t) {
          auto* s = static_cast<Start*>(context);
          if (s->first_frame < 0) s->first_frame = s->clock.now();
        },
        &start, &interrupted);
    // Read before the result check and the printing, so neither adds to the stop time.
    const int64_t returned = clock.now();
    if (result < 0) {
      std::fprintf(stderr, "recording failed: 0x%08X\n", unsigned(result));
      return 1;
    }
    // Reached only by runs that succeeded, so the four lists stay the same length. First poll and
    // first frame both count from the call: called at 2,000,000,000 and polled at 2,120,000,000
    // gives 120.0 ms.
    figures.open.push_back(open_ms);
    figures.first_poll.push_back(double(start.first_poll - start.called) / kMs);
    figures.first_frame.push_back(double(start.first_frame - start.called) / kMs);
    figures.stop.push_back(double(returned - start.stopped) / kMs);
    std::printf(
        "run %2d: sound open %7.1f ms, first poll %7.1f ms, first frame %7.1f ms, stop to "
        "return %7.1f ms\n",
        run, figures.open.back(), figures.first_poll.back(), figures.first_frame.back(),
        figures.stop.back());
  }
  summary("sound open", figures.open);
  summary("first poll", figures.first_poll);
  summary("first frame", figures.first_frame);
  summary("stop", figures.stop);
  return 0;
}
