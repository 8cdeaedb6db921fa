// Records a 1280x720 rectangle of the first monitor into a save folder through the recorder
// (holding the given number of other files, as older recordings), removes the folder once the
// given seconds are recorded, and kills itself with SIGKILL the given
// milliseconds after the removal returned. Prints "frames N" just before the kill: what had been
// recorded, "copy_ms N" when the copy opened with its header N ms after the removal, before the
// kill, and "removal failed: ..." when the folder could not be removed. The history it leaves
// in the data folder is what the next start lists.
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

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: lost_folder_record mp4|webm data-folder save-folder seconds delay-ms "
                 "[other-files]\n");
    return 2;
  }
  const bool webm = std::strcmp(argv[1], "webm") == 0;
  const std::filesystem::path data = argv[2];
  const std::filesystem::path videos = argv[3];
  const auto frames_before = static_cast<std::uint64_t>(std::atof(argv[4]) * 30);
  const auto delay = std::chrono::milliseconds(std::atoi(argv[5]));
  const int others = argc > 6 ? std::atoi(argv[6]) : 0;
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
  // The copy can come into the folder between the removal of the file and of the folder.
  std::error_code failed;
  std::filesystem::remove_all(videos, failed);
  if (failed) std::printf("removal failed: %s\n", failed.message().c_str());
  // Until the kill, watches for the copy under the partial file's name to open with its header:
  // from then on a kill leaves a file that plays.
  const auto removed = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - removed < delay) {
    char head[8] = {};
    if (std::ifstream(partial, std::ios::binary).read(head, sizeof head) &&
        std::any_of(head, head + sizeof head, [](char c) { return c != 0; })) {
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - removed;
      std::printf("copy_ms %.1f\n", took.count());
      std::this_thread::sleep_until(removed + delay);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::printf("frames %llu\n", static_cast<unsigned long long>(recorder.status().frames));
  ::raise(SIGKILL);
}
