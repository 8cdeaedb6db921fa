// Records a 1280x720 rectangle of the first monitor into a save folder through the recorder
// (holding the given number of other files, as older recordings), takes the recording's name
// away once the given seconds are recorded (the save folder removed, the partial file alone, or
// everything in the folder), and kills itself with SIGKILL the given milliseconds after that
// returned. Prints "frames N" just before the kill: what had been recorded, "named_ms N" when a
// name that leads to the recording with its header (a copy, or the second name the recording
// keeps in the program's folder) stood N ms after the removal, before the kill, and "removal
// failed: ..." when the removal failed. The history it leaves in the data folder is what the
// next start lists: `lost_folder_record list DATA` prints that, one file a line.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "recorder.h"

// The engine's border overlay reports to the program; no border is shown here.
extern "C" void on_cancel_selected_area(uint32_t) {}
extern "C" void on_resize_selected_area(uint32_t, int32_t, int32_t, int32_t, int32_t) {}

namespace {

// A file with its header: its first bytes are not all zero.
bool opens_with_header(const std::filesystem::path& file) {
  char head[8] = {};
  return std::ifstream(file, std::ios::binary).read(head, sizeof head) &&
         std::any_of(head, head + sizeof head, [](char c) { return c != 0; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "list") == 0) {
    auto loaded = Recorder::load(argv[2]);
    if (!loaded) return 1;
    for (const auto& file : loaded->status().pending) std::printf("%s\n", file.c_str());
    return 0;
  }
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: lost_folder_record mp4|webm data-folder save-folder seconds delay-ms "
                 "[other-files [folder|partial|contents]]\n"
                 "       lost_folder_record list data-folder\n");
    return 2;
  }
  const bool webm = std::strcmp(argv[1], "webm") == 0;
  const std::filesystem::path data = argv[2];
  const std::filesystem::path videos = argv[3];
  const auto frames_before = static_cast<std::uint64_t>(std::atof(argv[4]) * 30);
  const auto delay = std::chrono::milliseconds(std::atoi(argv[5]));
  const int others = argc > 6 ? std::atoi(argv[6]) : 0;
  const std::string removal = argc > 7 ? argv[7] : "folder";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::filesystem::create_directories(videos);
  for (int i = 0; i < others; ++i) {
    std::ofstream(videos / ("older " + std::to_string(i) + ".mp4")) << "older";
  }

  auto loaded = Recorder::load(data);
  if (!loaded) {
    std::fprintf(stderr, "load: %s\n", loaded.error().c_str());
    return 1;
  }
  Recorder recorder = std::move(loaded.value());
  const auto monitors = enumerate_monitors();
  if (monitors.empty()) {
    std::fprintf(stderr, "no monitor\n");
    return 1;
  }
  const auto started =
      recorder.start(0, monitors[0], Region{320, 180, 1280, 720}, true, webm, true, videos);
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 1;
  }
  while (recorder.status().frames < frames_before) {
    if (!is_busy(recorder.status().phase)) {
      std::fprintf(stderr, "ended: %s\n", recorder.status().message.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::filesystem::path partial = recorder.status().pending.back();
  const std::filesystem::path second = data / "복구된 녹화" / partial.filename();
  std::error_code failed;
  if (removal == "partial") {
    std::filesystem::remove(partial, failed);
  } else if (removal == "contents") {
    for (const auto& entry : std::filesystem::directory_iterator(videos)) {
      std::filesystem::remove_all(entry.path(), failed);
      if (failed) break;
    }
  } else {
    std::filesystem::remove_all(videos, failed);
  }
  if (failed) std::printf("removal failed: %s\n", failed.message().c_str());
  // Until the kill, watches for a name that leads to the recording with its header: from then on
  // a kill leaves a file that plays.
  const auto removed = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - removed < delay) {
    if (opens_with_header(second) || opens_with_header(partial)) {
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - removed;
      std::printf("named_ms %.1f\n", took.count());
      std::this_thread::sleep_until(removed + delay);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::printf("frames %llu\n", static_cast<unsigned long long>(recorder.status().frames));
  ::raise(SIGKILL);
}
