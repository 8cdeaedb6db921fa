// What one frame costs on its way from the screen into the file, part by part, at 30 frames a
// second: the capture of the whole first monitor (the X server's copy into shared memory, whose
// wall time is counted as capture), the writer's video() on the capturing thread (the colour
// conversion straight from shared memory into the encoder's picture, and the hand-off), and the
// encoding (everything else the process spends: the encoding thread and the encoders' threads).
// Prints each per frame and as a share of the frame's CPU. A benchmark, not a test.
//
//   frame_path_bench mp4|webm frames out-file     (on a display that is animated)
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/display.h"
#include "recorder/native/monitor_frames.h"
#include "recorder/native/utf16.h"
#include "recorder/native/writer.h"

namespace {

int64_t thread_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int64_t process_ns() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1'000'000'000 +
         (int64_t{usage.ru_utime.tv_usec} + usage.ru_stime.tv_usec) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: frame_path_bench mp4|webm frames out-file\n");
    return 2;
  }
  const bool webm = std::strcmp(argv[1], "webm") == 0;
  const int frames = std::atoi(argv[2]);
  const auto path = utf16::from_utf8(argv[3]).value_or(u"");

  std::unique_ptr<platform::Display> display;
  if (platform::open_display(&display) < 0 || display->monitors().empty()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const platform::MonitorDesc monitor = display->monitors().front();
  MonitorFrames source(*display, monitor.handle, monitor.width, monitor.height, false);
  source.start();
  auto writer = make_writer(path.c_str(), static_cast<uint32_t>(monitor.width),
                            static_cast<uint32_t>(monitor.height), webm, false);

  platform::Clock& clock = platform::monotonic_clock();
  int64_t capture_wall = 0, capture_cpu = 0, video_cpu = 0;
  const int64_t process_start = process_ns(), thread_start = thread_ns();
  const int64_t origin = clock.now();
  for (int i = 0; i < frames; ++i) {
    // Every frame is a fresh copy of the screen, as on a desktop that never stops changing.
    source.resume();
    const int64_t wall0 = clock.now(), cpu0 = thread_ns();
    if (!source.poll(monitor.width, monitor.height)) return 1;
    const int64_t cpu1 = thread_ns();
    capture_wall += clock.now() - wall0;
    capture_cpu += cpu1 - cpu0;
    source.deliver(*writer, monitor.width, monitor.height, i);
    video_cpu += thread_ns() - cpu1;
    clock.sleep_until(origin + (i + 1) * int64_t{1'000'000'000} / 30);
  }
  writer->finish();
  writer.reset();
  const int64_t process = process_ns() - process_start;
  const int64_t capturing_thread = thread_ns() - thread_start;

  // The server's copy runs in the X server, not here: its time is the capture's wall time less
  // this thread's own CPU in it, and it is added to the frame's CPU for the shares.
  const double n = frames;
  const double server = static_cast<double>(capture_wall - capture_cpu) / n / 1e6;
  const double capture = static_cast<double>(capture_cpu) / n / 1e6;
  const double video = static_cast<double>(video_cpu) / n / 1e6;
  const double encoding = static_cast<double>(process - capturing_thread) / n / 1e6;
  const double other = static_cast<double>(capturing_thread - capture_cpu - video_cpu) / n / 1e6;
  const double frame = server + capture + video + encoding + other;
  std::printf(
      "%s %dx%d, %d frames, ms a frame (share of the frame's CPU incl. the X server's copy):\n"
      "  capture: server copy %.2f + ours %.2f (%.1f%%)\n"
      "  video() on the capturing thread, conversion + hand-off: %.2f (%.1f%%)\n"
      "  encoding threads: %.2f (%.1f%%)\n"
      "  rest of the capturing thread: %.2f (%.1f%%)\n"
      "  frame: %.2f; capture + conversion %.1f%%\n",
      webm ? "webm" : "mp4", monitor.width, monitor.height, frames, server, capture,
      100 * (server + capture) / frame, video, 100 * video / frame, encoding,
      100 * encoding / frame, other, 100 * other / frame, frame,
      100 * (server + capture + video) / frame);
  return 0;
}
