// Real recordings (the engine on the test display and sound server) killed with SIGKILL at points
// of their life: whatever the moment, the next start knows the file, and what was recorded plays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "recorder.h"
#include "recorder/native/engine.h"
#include "save_history.h"
#include "tests/support/self_child.h"
#include "tests/support/temp_dir.h"

// Last: it brings Xlib, whose macros (None, Bool, Status) other headers use as names.
#include "real_recording.h"

// The engine's border overlay reports to the program; no border is shown here.
extern "C" void on_cancel_selected_area(uint32_t) {}
extern "C" void on_resize_selected_area(uint32_t, int32_t, int32_t, int32_t, int32_t) {}

namespace {

using std::filesystem::path;

enum class Moment {
  recording,
  paused,
  finishing,
  engine_returned,
  final_named,
  // The save folder removed, then two seconds more recorded.
  folder_gone,
  // Killed at once after the user removed the save folder, the partial file alone, or everything
  // in the folder.
  folder_removed,
  partial_removed,
  folder_emptied,
};

struct KillCase {
  const char* name;
  bool webm;
  bool sound;
  Moment moment;
};

const KillCase kCases[] = {
    {"Mp4WhileRecording", false, true, Moment::recording},
    {"WebmWhileRecording", true, true, Moment::recording},
    {"Mp4WhilePaused", false, false, Moment::paused},
    {"WebmWhilePaused", true, false, Moment::paused},
    {"Mp4WhileTheEngineFinishes", false, true, Moment::finishing},
    {"WebmWhileTheEngineFinishes", true, true, Moment::finishing},
    {"Mp4FinishedBeforeItsRename", false, false, Moment::engine_returned},
    {"Mp4BetweenRenameAndHistory", false, false, Moment::final_named},
    {"WebmBetweenRenameAndHistory", true, true, Moment::final_named},
    // The save folder removed, then two seconds more recorded into the copy kept for it.
    {"Mp4AfterTheSaveFolderWent", false, true, Moment::folder_gone},
    {"WebmAfterTheSaveFolderWent", true, true, Moment::folder_gone},
    {"Mp4AtOnceAfterTheSaveFolderWent", false, true, Moment::folder_removed},
    {"WebmAtOnceAfterTheSaveFolderWent", true, true, Moment::folder_removed},
    {"Mp4AtOnceAfterThePartialFileWent", false, true, Moment::partial_removed},
    {"WebmAtOnceAfterThePartialFileWent", true, true, Moment::partial_removed},
    {"Mp4AtOnceAfterTheFolderWasEmptied", false, true, Moment::folder_emptied},
    {"WebmAtOnceAfterTheFolderWasEmptied", true, true, Moment::folder_emptied},
};

// The moments at which the user has taken the partial file's name away.
bool name_taken(Moment moment) {
  return moment == Moment::folder_gone || moment == Moment::folder_removed ||
         moment == Moment::partial_removed || moment == Moment::folder_emptied;
}

// Frames recorded before the kill: 4 s.
constexpr std::uint64_t kFramesBeforeKill = 120;

[[noreturn]] void child_fails(int code) { std::_Exit(code); }

[[noreturn]] void wait_for_kill() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

RecorderStatus child_wait(const Recorder& recorder, bool (*done)(const RecorderStatus&)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    RecorderStatus status = recorder.status();
    if (done(status)) return status;
    if (!is_busy(status.phase) || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the recording ended early: %s\n", status.message.c_str());
      child_fails(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The child: records, and at its case's moment tells the parent how many frames it recorded
// (one line on `report_fd`), then waits there to be killed.
[[noreturn]] void record_until_killed(const KillCase& c, const path& data, const path& videos,
                                      int report_fd) {
  static std::atomic<std::uint64_t> frames_at_stop{0};
  static int fd = report_fd;
  auto report = [](std::uint64_t frames) {
    const std::string line = std::to_string(frames) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      child_fails(4);
    }
  };
  RecorderHooks hooks;
  if (c.moment == Moment::finishing) {
    // Not held: the kill lands while the engine closes the file.
    hooks.on_step = [report](RecordingStep step) {
      if (step == RecordingStep::stop_answered) report(frames_at_stop.load());
    };
  } else if (c.moment == Moment::engine_returned || c.moment == Moment::final_named) {
    const RecordingStep held = c.moment == Moment::engine_returned ? RecordingStep::engine_returned
                                                                   : RecordingStep::final_named;
    hooks.on_step = [report, held](RecordingStep step) {
      if (step != held) return;
      report(frames_at_stop.load());
      wait_for_kill();
    };
  }
  auto loaded = Recorder::load(data, hooks);
  if (!loaded) child_fails(2);
  Recorder recorder = std::move(loaded.value());
  const auto monitors = enumerate_monitors();
  if (monitors.empty()) child_fails(2);
  const auto started =
      recorder.start(0, monitors[0], Region{0, 0, 640, 480}, true, c.webm, c.sound, videos);
  if (!started) {
    std::fprintf(stderr, "the start failed: %s\n", started.error().c_str());
    child_fails(2);
  }
  RecorderStatus s =
      child_wait(recorder, [](const RecorderStatus& s) { return s.frames >= kFramesBeforeKill; });
  switch (c.moment) {
    case Moment::recording:
      report(s.frames);
      wait_for_kill();
    case Moment::folder_gone: {
      std::filesystem::remove_all(videos);
      s = child_wait(recorder, [](const RecorderStatus& s) {
        return s.message.find("이어서 씁니다") != std::string::npos;
      });
      static std::uint64_t told_at = s.frames;
      s = child_wait(recorder, [](const RecorderStatus& s) { return s.frames >= told_at + 60; });
      report(s.frames);
      wait_for_kill();
    }
    case Moment::folder_removed:
    case Moment::partial_removed:
    case Moment::folder_emptied: {
      // As the user does it, with nothing in between: the kill follows the removal at once.
      if (c.moment == Moment::folder_removed) {
        std::filesystem::remove_all(videos);
      } else if (c.moment == Moment::partial_removed) {
        std::filesystem::remove(s.pending.back());
      } else {
        for (const auto& entry : std::filesystem::directory_iterator(videos)) {
          std::filesystem::remove_all(entry.path());
        }
      }
      report(recorder.status().frames);
      wait_for_kill();
    }
    case Moment::paused:
      s = recorder.control(s.session, s.version, "pause");
      s = child_wait(recorder, [](const RecorderStatus& s) { return s.pause_taken; });
      // Paused for a while: the time in pause must not count as recorded.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      report(recorder.status().frames);
      wait_for_kill();
    default:
      frames_at_stop = s.frames;
      (void)recorder.control(s.session, s.version, "stop");
      wait_for_kill();
  }
}

// This test program started afresh with PELMORA_KILL_* set becomes the child before any test.
class KillChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* which = std::getenv("PELMORA_KILL_CASE");
    const char* data = std::getenv("PELMORA_KILL_DATA");
    const char* videos = std::getenv("PELMORA_KILL_VIDEOS");
    const char* fd = std::getenv("PELMORA_KILL_FD");
    if (which && data && videos && fd) {
      for (const auto& c : kCases) {
        if (std::string(c.name) == which) record_until_killed(c, data, videos, std::atoi(fd));
      }
      child_fails(5);
    }
  }
};
::testing::Environment* const kill_child = ::testing::AddGlobalTestEnvironment(new KillChild);

class KilledRecording : public ::testing::TestWithParam<KillCase> {
 protected:
  TempDir data;
  TempDir videos;
  ScreenNoise noise;

  // Starts the child for the case, waits for its report and kills it; answers the frames it
  // had recorded, or -1 when it never reported (with how it ended in `ended`).
  long run_and_kill(const KillCase& c, std::string& ended) {
    int report[2];
    if (::pipe(report) != 0) return -1;
    const pid_t child = start_self(
        {std::string("PELMORA_KILL_CASE=") + c.name, "PELMORA_KILL_DATA=" + data.path().string(),
         "PELMORA_KILL_VIDEOS=" + videos.path().string(),
         "PELMORA_KILL_FD=" + std::to_string(report[1])},
        report[0]);
    if (child < 0) return -1;
    ::close(report[1]);
    std::string line;
    pollfd readable{report[0], POLLIN, 0};
    // Only a guard against a child that hangs: a loaded machine may be slow.
    while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 90'000) == 1) {
      char buffer[64];
      const ssize_t n = ::read(report[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    ::close(report[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) ended = "the child exited with " + std::to_string(WEXITSTATUS(status));
    if (line.find('\n') == std::string::npos || !WIFSIGNALED(status)) return -1;
    return std::stol(line);
  }
};

TEST_P(KilledRecording, NextStartKnowsTheFileAndItPlaysWhatWasRecorded) {
  const KillCase& c = GetParam();
  ASSERT_TRUE(noise.ok()) << "no test display";
  std::string ended;
  const long frames = run_and_kill(c, ended);
  ASSERT_GE(frames, static_cast<long>(kFramesBeforeKill))
      << "the child never reached its moment; " << ended;

  auto history = load_history(data.path());
  ASSERT_TRUE(history.ok()) << "the history is damaged: " << history.error();
  auto loaded = Recorder::load(data.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const RecorderStatus known = loaded->status();
  const std::string extension = c.webm ? ".webm" : ".mp4";

  path file;
  switch (c.moment) {
    case Moment::final_named:
      ASSERT_TRUE(known.last.has_value()) << "the finished file is forgotten";
      EXPECT_TRUE(known.pending.empty());
      file = *known.last;
      EXPECT_TRUE(file.filename().string().starts_with("화면녹화_")) << file;
      EXPECT_TRUE(file.string().ends_with(extension)) << file;
      EXPECT_EQ(file.string().find(".partial."), std::string::npos) << file;
      break;
    case Moment::finishing:
      // The kill may land before or after the rename; either way one file is known.
      ASSERT_EQ(known.pending.size() + (known.last ? 1 : 0), 1u);
      file = known.last ? *known.last : known.pending[0];
      break;
    default:
      EXPECT_FALSE(known.last.has_value());
      ASSERT_EQ(known.pending.size(), 1u);
      file = known.pending[0];
      EXPECT_TRUE(file.string().ends_with(".partial" + extension)) << file;
  }
  if (name_taken(c.moment)) {
    // The recording's second name, in the program's own folder, which nothing the user did
    // took away.
    EXPECT_EQ(file.parent_path(), data / "복구된 녹화");
  } else {
    EXPECT_EQ(file.parent_path(), videos.path());
    EXPECT_EQ(videos.names().size(), 1u);
    // The second name went with the process's end or at the next start.
    EXPECT_TRUE(std::filesystem::is_empty(data / "복구된 녹화"));
  }

  // Frames are counted by their index on the 30-a-second timeline: the recorded length.
  const double recorded = frames / 30.0;
  EXPECT_GE(decoded_seconds(file), recorded - 1.5) << recorded << " s recorded in " << file;
}

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Points, KilledRecording, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
