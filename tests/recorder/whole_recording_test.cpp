#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "recorder.h"
#include "test_support.h"
#include "tests/support/self_child.h"

namespace {

using std::filesystem::path;

class WholeRecording : public RecorderTest {
 protected:
  TempDir data;
  TempDir videos;
  Monitor monitor = as_monitor(primary_monitor());
};

// The lock is never held across the engine's recording: a second thread polls the status the
// whole time, and every change it sees moves forward.
TEST_F(WholeRecording, StartPauseResumeStopWhileAnotherThreadPolls) {
  Recorder recorder = Recorder::load(data.path(), fixed_clock_hooks()).value();
  std::atomic<bool> done{false};
  std::atomic<int> backwards{0};
  std::atomic<long> polls{0};
  std::thread poller([&] {
    RecorderStatus seen = recorder.status();
    while (!done.load()) {
      const RecorderStatus now = recorder.status();
      if (now.version < seen.version || (now.session == seen.session && now.frames < seen.frames)) {
        ++backwards;
      }
      seen = now;
      ++polls;
    }
  });

  auto started =
      recorder.start(0, monitor, Region{0, 0, 1280, 720}, true, true, true, videos.path());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->phase, RecordingPhase::starting);

  RecorderStatus s = wait_for(recorder, [](const RecorderStatus& s) { return s.frames >= 3; });
  EXPECT_EQ(s.phase, RecordingPhase::recording);
  EXPECT_EQ(s.version, 2u);

  s = recorder.control(s.session, s.version, "pause");
  EXPECT_EQ(s.phase, RecordingPhase::paused);
  s = wait_for(recorder, [](const RecorderStatus& s) { return s.pause_taken; });
  const uint64_t frames_at_pause = s.frames;
  // Once the loop has taken the pause, it writes nothing until the resume.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(recorder.status().frames, frames_at_pause);

  s = recorder.control(s.session, s.version, "resume");
  EXPECT_EQ(s.phase, RecordingPhase::recording);
  EXPECT_FALSE(s.pause_taken);
  s = wait_for(recorder, [&](const RecorderStatus& s) { return s.frames > frames_at_pause + 2; });

  s = recorder.control(s.session, s.version, "stop");
  EXPECT_EQ(s.phase, RecordingPhase::finishing);
  EXPECT_EQ(s.version, 5u);
  const RecorderStatus end = wait_until_not_busy(recorder);

  done = true;
  poller.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(polls.load(), 0);

  EXPECT_EQ(end.phase, RecordingPhase::saved) << end.message;
  EXPECT_EQ(end.session, 1u);
  EXPECT_EQ(end.version, 6u);
  const path final_path = videos / "화면녹화_20260115_093012.webm";
  EXPECT_EQ(end.last, final_path);
  EXPECT_TRUE(end.pending.empty());
  EXPECT_EQ(read_file(final_path), std::string(end.frames, 'F'));
  EXPECT_EQ(videos.names(), std::vector<std::string>{final_path.filename()});
  EXPECT_EQ(read_file(data / "recordings-v1.json"),
            "{\"last\":\"" + final_path.string() + "\",\"pending\":[]}");

  // Stopping a recording while it is paused ends it the same way.
  ASSERT_TRUE(
      recorder.start(end.version, monitor, Region{0, 0, 2, 2}, false, false, false, videos.path())
          .ok());
  s = wait_for(recorder, [](const RecorderStatus& s) { return s.frames >= 1; });
  s = recorder.control(s.session, s.version, "pause");
  s = recorder.control(s.session, s.version, "stop");
  EXPECT_FALSE(s.pause_taken);
  EXPECT_EQ(wait_until_not_busy(recorder).phase, RecordingPhase::saved);
}

// The crash test's child: records until it is killed, then never returns. A failure ends the
// child without the ready byte, which fails the test.
[[noreturn]] void record_until_killed(const char* data_dir, const char* videos_dir, int ready_fd) {
  reset_engine_double();
  const Monitor monitor = as_monitor(primary_monitor());
  Recorder recorder = Recorder::load(data_dir, fixed_clock_hooks()).value();
  if (!recorder.start(0, monitor, Region{0, 0, 640, 480}, false, false, false, videos_dir).ok()) {
    std::_Exit(1);
  }
  wait_for(recorder, [](const RecorderStatus& s) { return s.frames >= 5; });
  if (::write(ready_fd, "r", 1) != 1) std::_Exit(1);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// This test program started afresh by the crash test below, with PELMORA_CRASH_* set, becomes
// its child before any test runs.
class CrashChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* data_dir = std::getenv("PELMORA_CRASH_DATA");
    const char* videos_dir = std::getenv("PELMORA_CRASH_VIDEOS");
    const char* ready_fd = std::getenv("PELMORA_CRASH_READY_FD");
    if (data_dir != nullptr && videos_dir != nullptr && ready_fd != nullptr) {
      record_until_killed(data_dir, videos_dir, std::atoi(ready_fd));
    }
  }
};
::testing::Environment* const crash_child = ::testing::AddGlobalTestEnvironment(new CrashChild);

TEST_F(WholeRecording, CrashMidRecordingLeavesThePartialFilePending) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child is this test program started afresh (not a bare fork of a process that may have
  // threads), which CrashChild turns into the recording to kill.
  const pid_t child = start_self({"PELMORA_CRASH_DATA=" + data.path().string(),
                                  "PELMORA_CRASH_VIDEOS=" + videos.path().string(),
                                  "PELMORA_CRASH_READY_FD=" + std::to_string(ready[1])},
                                 ready[0]);
  ASSERT_GE(child, 0);
  ::close(ready[1]);
  char byte = 0;
  const ssize_t got = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 1) << "the child never reported a running recording";
  ASSERT_TRUE(WIFSIGNALED(status));

  auto loaded = Recorder::load(data.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const RecorderStatus after = loaded->status();
  ASSERT_EQ(after.pending.size(), 1u);
  const path partial = after.pending[0];
  EXPECT_EQ(partial.parent_path(), videos.path());
  EXPECT_TRUE(std::string(partial.filename()).ends_with(".partial.mp4"));
  EXPECT_GE(read_file(partial).size(), 5u);
  EXPECT_EQ(after.last, std::nullopt);
  EXPECT_EQ(after.phase, RecordingPhase::idle);

  // The crashed recording's file can be checked for recovery.
  auto checked = loaded->inspect_recovery(partial);
  ASSERT_TRUE(checked.ok()) << checked.error();
}

}  // namespace
