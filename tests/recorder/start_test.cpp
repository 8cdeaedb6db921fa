/*
 * Checks what a start of the recorder commits when it is accepted and what it leaves behind when
 * it is refused. Each test gets its own data folder for the history file and videos folder for the
 * recordings. A recorder comes either from load or from a hand-filled RecorderState, and start has
 * to be given the version that recorder currently holds. The tests then compare the returned
 * status, the folders, the history text or the calls noted by the engine double, and those that
 * start a recording wait for its thread to finish.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <system_error>

#include "recorder.h"
#include "save_history.h"
#include "test_support.h"

namespace {

using std::filesystem::path;

// Builds the name of an unfinished recording from the fixed clock's time, this process's id and a
// counter. With process id 42, partial_for(1) ends in _42_1.partial.mp4.
std::string partial_for(int n, const char* extension = "mp4") {
  return "화면녹화_20260115_093012_" + std::to_string(::getpid()) + "_" + std::to_string(n) +
         ".partial." + extension;
}

class RecorderStart : public RecorderTest {
 protected:
  void SetUp() override {
    // The reset has to come first, or it would undo the frame setting below.
    RecorderTest::SetUp();
    // The engine ends each recording at once, so every started recording saves quickly.
    engine_double().recording.stop_after_frames = 0;
  }

  // Uses EXPECT because gtest's fatal ASSERT macros cannot be used in a function that returns a
  // value.
  Recorder load(RecorderHooks hooks = fixed_clock_hooks()) {
    auto recorder = Recorder::load(data.path(), std::move(hooks));
    EXPECT_TRUE(recorder.ok());
    return recorder.value();
  }

  TempDir data;
  TempDir videos;
  Monitor monitor = as_monitor(primary_monitor());
  Region full{0, 0, 1920, 1080};
};

TEST_F(RecorderStart, AcceptedStartCommitsAndHandsTheRecordingToItsThread) {
  Recorder recorder = load();
  const path folder = videos / "화면 녹화/sub";  // created with its parents
  // The three flags are cursor, webm and sound, as the engine call below shows. The odd size 101 x
  // 51 is chosen to see the rounding.
  auto started = recorder.start(0, monitor, Region{10, 20, 101, 51}, true, false, true, folder);
  ASSERT_TRUE(started.ok()) << started.error();
  const path partial = folder / partial_for(0);
  EXPECT_EQ(started->phase, RecordingPhase::starting);
  EXPECT_EQ(started->session, 1u);
  EXPECT_EQ(started->version, 1u);
  EXPECT_EQ(started->frames, 0u);
  EXPECT_EQ(started->pending, std::vector<path>{partial});

  const RecorderStatus end = wait_until_not_busy(recorder);
  EXPECT_EQ(end.phase, RecordingPhase::saved) << end.message;
  EXPECT_EQ(end.last, folder / "화면녹화_20260115_093012.mp4");
  EXPECT_TRUE(end.pending.empty());
  // The recording thread fills record_calls, so the list is read under the double's lock.
  std::lock_guard guard(engine_double().lock);
  ASSERT_EQ(engine_double().record_calls.size(), 1u);
  const RecordCall& call = engine_double().record_calls[0];
  EXPECT_EQ(call.device_id, monitor.id);
  EXPECT_EQ(std::tie(call.monitor_left, call.monitor_top, call.monitor_width, call.monitor_height),
            std::make_tuple(0, 0, 1920, 1080));
  // Each side is rounded down to an even number, 101 to 100 and 51 to 50, while the corner stays
  // put.
  EXPECT_EQ(std::tie(call.x, call.y, call.width, call.height), std::make_tuple(10, 20, 100, 50));
  EXPECT_EQ(std::tie(call.cursor, call.webm, call.sound), std::make_tuple(true, false, true));
  EXPECT_EQ(call.path, partial.string());
}

TEST_F(RecorderStart, StartClearsTheMessageAndKeepsLastAndPauseTaken) {
  write_file(videos / "old.mp4", "o");
  // Each field gets a value other than its default, so a reset shows apart from a carried-over
  // value: version 7 becomes 8, session 2 becomes 3 and frames drop from 99 to 0.
  RecorderState state;
  state.version = 7;
  state.session = 2;
  state.phase = RecordingPhase::failed;
  state.frames = 99;
  state.message = "old failure";
  state.last = videos / "old.mp4";
  state.pause_taken = true;
  // The recording runs until stopped, so the history read below is the one the start wrote.
  engine_double().recording.stop_after_frames = -1;
  Recorder recorder(state, data.path(), fixed_clock_hooks());
  auto started = recorder.start(7, monitor, full, false, true, false, videos.path());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->session, 3u);
  EXPECT_EQ(started->version, 8u);
  EXPECT_EQ(started->frames, 0u);
  EXPECT_EQ(started->message, "");
  EXPECT_EQ(started->last, videos / "old.mp4");
  EXPECT_TRUE(started->pause_taken);
  EXPECT_EQ(read_file(data / "recordings-v1.json"),
            "{\"last\":\"" + (videos / "old.mp4").string() + "\",\"pending\":[\"" +
                (videos / partial_for(0, "webm")).string() + "\"]}");
  // The first frame may raise the version between a status read and the stop: ask until it takes.
  for (RecorderStatus now = recorder.status(); is_busy(now.phase); now = recorder.status()) {
    // A finishing recording still counts as busy, so the loop may send stop again after one has
    // been taken.
    recorder.control(now.session, now.version, "stop");
  }
  wait_until_not_busy(recorder);
}

TEST_F(RecorderStart, StaleVersionOrBusyPhaseAnswersTheStatusUnchanged) {
  for (RecordingPhase phase :
       {RecordingPhase::idle, RecordingPhase::starting, RecordingPhase::recording,
        RecordingPhase::paused, RecordingPhase::finishing}) {
    RecorderState state;
    state.version = 5;
    state.phase = phase;
    Recorder recorder(state, data.path(), fixed_clock_hooks());
    // Idle gets the outdated version 4 against 5, while the busy phases get the matching 5, so
    // only the phase can turn them away. Neither case is an error: start answers ok with the
    // current status.
    const uint64_t version = phase == RecordingPhase::idle ? 4 : 5;
    auto started = recorder.start(version, monitor, full, false, false, false, videos.path());
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started.value(), state);
  }
  EXPECT_TRUE(videos.names().empty());
  EXPECT_TRUE(data.names().empty());
}

TEST_F(RecorderStart, ChecksComeInOrderAndLeaveNothingBehind) {
  Monitor renamed = monitor;
  renamed.name = "generic monitor";
  Monitor moved = monitor;
  moved.left = 1;
  write_file(videos / "file", "x");
  using namespace std::string_literals;
  struct Case {
    const char* name;
    Monitor target;
    Region region;
    path folder;
    std::string error;
  };
  // Early cases also break later rules, which fixes the order. "renamed" has a 1 x 1 region and a
  // relative folder yet reports the monitor, and "region" has a relative folder yet reports the
  // region. The s suffix on the "nul" text keeps the zero byte and what follows it.
  const Case cases[] = {
      {"renamed",
       renamed,
       {0, 0, 1, 1},
       "relative",
       "모니터 구성이 바뀌었습니다. 영역을 다시 선택하세요."},
      {"moved", moved, full, videos.path(), "모니터 구성이 바뀌었습니다. 영역을 다시 선택하세요."},
      {"region",
       monitor,
       {0, 0, 1, 100},
       "relative",
       "모니터 안에 가로·세로 2px 이상의 영역을 지정하세요."},
      {"relative", monitor, full, "Videos", "저장 폴더의 전체 경로를 입력하세요."},
      {"empty", monitor, full, "", "저장 폴더의 전체 경로를 입력하세요."},
      {"nul", monitor, full, path(videos.path().string() + "/a\0b"s),
       "저장 폴더의 전체 경로를 입력하세요."},
      {"not_a_folder", monitor, full, videos / "file/sub", "Not a directory (os error 20)"},
  };
  // One recorder serves all cases, so a refusal that raised the version would make the next
  // start(0) stale, and that answers ok instead of an error.
  Recorder recorder = load();
  for (const auto& c : cases) {
    auto started = recorder.start(0, c.target, c.region, false, false, false, c.folder);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    EXPECT_EQ(recorder.status(), RecorderState{}) << c.name;
  }
  EXPECT_EQ(videos.names(), std::vector<std::string>{"file"});
  EXPECT_TRUE(data.names().empty());
}

TEST_F(RecorderStart, RegionRuleInSixtyFourBits) {
  Monitor narrow = monitor;
  struct Case {
    Region region;
    std::optional<Region> used;
  };
  // With narrow an unchanged copy of monitor, the limits are 1920 and 1080. 1918 + 2 just touches
  // the edge and passes, while 1 + 1920 is one pixel over. UINT32_MAX + 2 would wrap to 1 in 32
  // bits and seem to fit.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, Region{0, 0, 1920, 1080}},
      {{1, 0, 1920, 1080}, std::nullopt},
      {{0, 1, 1920, 1080}, std::nullopt},
      {{0, 0, 1, 100}, std::nullopt},
      {{0, 0, 100, 1}, std::nullopt},
      {{5, 7, 3, 3}, Region{5, 7, 2, 2}},
      {{1918, 1078, 2, 2}, Region{1918, 1078, 2, 2}},
      {{UINT32_MAX, 0, 2, 2}, std::nullopt},
      {{0xFFFFFFFEu, 0, 0xFFFFFFFEu, 2}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = check_region(c.region, narrow);
    ASSERT_EQ(checked.ok(), c.used.has_value()) << c.region.x << "," << c.region.width;
    if (c.used) {
      EXPECT_EQ(checked.value(), *c.used);
    } else {
      EXPECT_EQ(checked.error(), "모니터 안에 가로·세로 2px 이상의 영역을 지정하세요.");
    }
  }
  Monitor negative = monitor;
  // Converted to unsigned 32 bits, -4 would become 4294967292 and let the region fit.
  negative.width = -4;
  EXPECT_FALSE(check_region(Region{0, 0, 2, 2}, negative).ok());
}

TEST_F(RecorderStart, TakenPartialNameMovesTheCounterOn) {
  // Occupies counter 0, so start has to take 1 without overwriting this file.
  write_file(videos / partial_for(0), "left by an earlier failure");
  Recorder recorder = load();
  auto started = recorder.start(0, monitor, full, false, false, false, videos.path());
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->pending, std::vector<path>{videos / partial_for(1)});
  EXPECT_EQ(read_file(videos / partial_for(0)), "left by an earlier failure");
  wait_until_not_busy(recorder);
}

TEST_F(RecorderStart, FailedHistoryWriteTakesTheStartBack) {
  // A directory in the history file's place makes the write fail. The recorder is built from a
  // state because load would read that path first.
  std::filesystem::create_directories(data / "recordings-v1.json/x");
  Recorder recorder(RecorderState{}, data.path(), fixed_clock_hooks());
  auto started = recorder.start(0, monitor, full, false, false, false, videos.path());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Is a directory (os error 21)");
  EXPECT_EQ(recorder.status(), RecorderState{});
  EXPECT_TRUE(videos.names().empty());
  std::lock_guard guard(engine_double().lock);
  EXPECT_TRUE(engine_double().record_calls.empty());
}

TEST_F(RecorderStart, FolderThatIsNotUtf8FailsAtTheHistoryWrite) {
  Recorder recorder = load();
  auto started = recorder.start(0, monitor, full, false, false, false, videos / "\xff");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "path contains invalid UTF-8 characters");
  // is_empty throws for a missing path, so this also shows that the folder was created before the
  // failure and stays.
  EXPECT_TRUE(std::filesystem::is_empty(videos / "\xff"));
  EXPECT_EQ(recorder.status(), RecorderState{});
}

TEST_F(RecorderStart, ThreadThatCannotStartLeavesNothingCommitted) {
  RecorderHooks hooks = fixed_clock_hooks();
  // Stands in for a system out of threads; the thrown code is the error 11 expected below.
  hooks.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  Recorder recorder = load(hooks);
  auto started = recorder.start(0, monitor, full, false, false, false, videos.path());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(recorder.status(), RecorderState{});
  EXPECT_TRUE(videos.names().empty());
  // Loading alone creates no history file, so start wrote this one, and its empty list shows that
  // the partial is no longer pending.
  EXPECT_EQ(read_file(data / "recordings-v1.json"), R"({"last":null,"pending":[]})");
}

TEST_F(RecorderStart, FailedRecordingStaysPendingAndTheNextStartAppends) {
  engine_double().recording.result = hresult::DEVICE_NOT_CONNECTED;
  Recorder recorder = load();
  ASSERT_TRUE(recorder.start(0, monitor, full, false, false, false, videos.path()).ok());
  const RecorderStatus failed = wait_until_not_busy(recorder);
  ASSERT_EQ(failed.phase, RecordingPhase::failed);
  // The clock stands still, so the second recording gets the next partial counter.
  auto second = recorder.start(failed.version, monitor, full, false, false, false, videos.path());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->pending, (std::vector<path>{videos / partial_for(0), videos / partial_for(1)}));
  EXPECT_EQ(second->message, "");
  wait_until_not_busy(recorder);
}

}  // namespace
