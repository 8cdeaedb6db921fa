// Encodes 300 frames of moving 1920x1080 content through each writer and, in the same run, the
// same raw frames through the ffmpeg command line with the same codec settings. Reports CPU time
// per frame, the colour conversion's share and the ratio ours / ffmpeg. A benchmark, not a test:
// figures depend on the machine and its load.
//
//   writers_bench [--frames N] [--rounds N] [--out DIR]

extern "C" {}

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recorder/native/bgra_to_i420.h"
#include "recorder/native/utf16.h"
#include "recorder/native/webm_writer.h"
#include "recorder/native/writer.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kStride = kWidth * 4;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A desktop-like moving picture: a scrolling gradient, a band of fine detail, and two boxes that
// travel across it.
void draw_frame(std::vector<uint8_t>& frame, int64_t index) {
  const auto shift = static_cast<uint32_t>(index * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = frame.data() + size_t{y} * kStride;
    const bool detail = y > 700 && y < 900;
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = row + 4 * x;
      if (detail) {
        const uint32_t v = ((x * 7 + y * 13 + shift) ^ (x >> 3)) & 0xFF;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(v > 128 ? 230 : 30);
      } else {
        p[0] = static_cast<uint8_t>((x + shift) >> 3);
        p[1] = static_cast<uint8_t>((y + shift / 2) >> 2);
        p[2] = static_cast<uint8_t>(((x + y) >> 3) + shift);
      }
      p[3] = 0xFF;
    }
  }
  auto box = [&](uint32_t bx, uint32_t by, uint32_t size, uint8_t b, uint8_t g, uint8_t r) {
    for (uint32_t y = by; y < std::min(by + size, kHeight); ++y)
      for (uint32_t x = bx; x < std::min(bx + size, kWidth); ++x) {
        uint8_t* p = frame.data() + size_t{y} * kStride + 4 * x;
        p[0] = b, p[1] = g, p[2] = r;
      }
  };
  box(static_cast<uint32_t>(index * 9) % (kWidth - 300), 150, 300, 40, 200, 240);
  box(kWidth - 400 - static_cast<uint32_t>(index * 5) % (kWidth - 400), 420, 220, 230, 60, 60);
}

struct Result {
  double total = 0;       // CPU seconds for all frames, encoder threads included
  double conversion = 0;  // CPU seconds of the colour conversion alone
};

// Our writer: the whole process's CPU time from the writer's construction to its end (its
// encoding thread and the encoders' threads included), less the time spent drawing frames.
Result run_ours(bool webm, const std::filesystem::path& file, int frames) {
  std::vector<uint8_t> frame(size_t{kStride} * kHeight);
  const std::u16string path = *utf16::from_utf8(file.string());
  Result result;
  double drawing = 0;
  const double start = process_cpu();
  auto writer = make_writer(path.c_str(), kWidth, kHeight, webm, false);
  for (int i = 0; i < frames; ++i) {
    const double draw_start = thread_cpu();
    draw_frame(frame, i);
    drawing += thread_cpu() - draw_start;
    writer->video(frame.data(), kStride, kWidth, kHeight, i);
  }
  writer->finish();
  writer.reset();
  result.total = process_cpu() - start - drawing;
  return result;
}

// The colour conversion both writers do (MP4's software encoder takes the same I420), timed
// alone on the same frames.
double run_conversion(int frames) {
  std::vector<uint8_t> frame(size_t{kStride} * kHeight);
  std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
  double total = 0;
  for (int i = 0; i < frames; ++i) {
    draw_frame(frame, i);
    const double start = thread_cpu();
    bgra_to_i420(frame.data(), kStride, kWidth, kHeight,
                 {y.data(), int(kWidth), u.data(), int(kWidth / 2), v.data(), int(kWidth / 2)});
    total += thread_cpu() - start;
  }
  return total;
}

// The ffmpeg command line encoding the same frames from a pipe; its CPU time from the kernel's
// accounting of the child.
double run_ffmpeg(bool webm, const std::filesystem::path& file, int frames) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  // The frames come in as raw BGRX; area filtering with full-resolution chroma input averages
  // each 2 x 2 block, as our conversion does.
  std::vector<std::string> args = {
      "ffmpeg", "-v",       "error",    "-y",    "-sws_flags", "area+full_chroma_inp",
      "-f",     "rawvideo", "-pix_fmt", "bgr0",  "-s",         size,
      "-r",     "30",       "-i",       "pipe:0"};
  if (webm) {
    const auto kbps = webm::target_bitrate_kbps(kWidth, kHeight);
    args.insert(args.end(), {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8",
                             "-threads", "4", "-lag-in-frames", "0", "-b:v",
                             std::to_string(kbps) + "k", "-g", "90", "-pix_fmt", "yuv420p"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                             "-b:v", "8000k", "-pix_fmt", "yuv420p"});
  }
  args.push_back(file.string());

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[0], STDIN_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[0]);
  std::vector<uint8_t> frame(size_t{kStride} * kHeight);
  for (int i = 0; i < frames; ++i) {
    draw_frame(frame, i);
    size_t written = 0;
    while (written < frame.size()) {
      const ssize_t n = write(pipe_fds[1], frame.data() + written, frame.size() - written);
      if (n <= 0) std::exit(1);
      written += static_cast<size_t>(n);
    }
  }
  close(pipe_fds[1]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    std::exit(1);
  }
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  int rounds = 3;
  std::filesystem::path out = std::filesystem::temp_directory_path() / "pelmora-writers-bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--frames") frames = std::atoi(argv[i + 1]);
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (flag == "--out") out = argv[i + 1];
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::filesystem::create_directories(out);
  std::printf("%d frames of %ux%u, %d rounds, medians in ms of CPU a frame\n", frames, kWidth,
              kHeight, rounds);
  std::printf("%-5s %10s %12s %8s %10s %12s\n", "", "ours", "conversion", "share", "ffmpeg",
              "ours/ffmpeg");
  for (bool webm : {true, false}) {
    const char* ext = webm ? "webm" : "mp4";
    std::vector<double> ours, conversion, theirs, ratios;
    for (int r = 0; r < rounds; ++r) {
      // Alternating, so a drift in the machine's speed touches both sides alike.
      const double mine = run_ours(webm, out / (std::string("ours.") + ext), frames).total;
      const double ffmpeg = run_ffmpeg(webm, out / (std::string("ffmpeg.") + ext), frames);
      ours.push_back(mine * 1000 / frames);
      theirs.push_back(ffmpeg * 1000 / frames);
      ratios.push_back(mine / ffmpeg);
      conversion.push_back(run_conversion(frames) * 1000 / frames);
    }
    const double ours_ms = median(ours), conversion_ms = median(conversion);
    std::printf("%-5s %10.2f %12.2f %7.1f%% %10.2f %12.3f\n", ext, ours_ms, conversion_ms,
                100.0 * conversion_ms / ours_ms, median(theirs), median(ratios));
  }
  std::filesystem::remove_all(out);
  return 0;
}
