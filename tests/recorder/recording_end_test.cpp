#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "naming.h"
#include "recorder.h"
#include "recording_thread.h"
#include "save_history.h"
#include "test_support.h"
#include "tests/support/scratch_mount.h"

namespace {

using std::filesystem::path;

const char stem[] = "화면녹화_20260115_093012";

// Runs the recording thread's body on the test thread against a recording in progress.
class RecordingEnd : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    partial = videos / (std::string(stem) + "_42_0.partial.mp4");
    write_file(partial, "");
    state.session = 3;
    state.version = 9;
    state.phase = RecordingPhase::starting;
    state.pending = {videos / "older.partial.mp4", partial};
    // The engine stops by itself after three frames.
    engine_double().recording.stop_after_frames = 3;
  }

  RecorderStatus run(const path& pending_spelling = {}) {
    if (!pending_spelling.empty()) state.pending.back() = pending_spelling;
    Recorder recorder(state, data.path(), hooks);
    RecordingInputs inputs{as_monitor(primary_monitor()),
                           Region{0, 0, 1920, 1080},
                           false,
                           false,
                           false,
                           partial,
                           videos.path(),
                           stem,
                           "mp4",
                           recorder};
    recording_thread(std::move(inputs));
    return recorder.status();
  }

  // The second name the recording keeps in the program's own folder.
  path second_name() const { return data / "복구된 녹화" / partial.filename(); }

  TempDir data;
  TempDir videos;
  path partial;
  RecorderState state;
  RecorderHooks hooks;
};

class WatchedRecording : public RecorderTest {
 protected:
  TempDir data;
  TempDir videos;
};

TEST_F(RecordingEnd, FinishedFileGetsItsFinalNameAndLeavesPending) {
  // Written with a doubled separator: still the same file.
  const RecorderStatus end = run(path(videos.path().string() + "//" + partial.filename().string()));
  EXPECT_EQ(end.phase, RecordingPhase::saved);
  EXPECT_EQ(end.version, 11u);  // the first frame and the end
  EXPECT_EQ(end.frames, 3u);
  const path final_path = videos / (std::string(stem) + ".mp4");
  EXPECT_EQ(end.last, final_path);
  EXPECT_EQ(end.pending, std::vector<path>{videos / "older.partial.mp4"});
  EXPECT_EQ(end.message, "");
  EXPECT_EQ(read_file(final_path), "FFF");
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(read_file(data / "recordings-v1.json"),
            "{\"last\":\"" + final_path.string() + "\",\"pending\":[\"" +
                (videos / "older.partial.mp4").string() + "\"]}");
}

TEST_F(RecordingEnd, TakenFinalNamesAreSkippedAndNeverReplaced) {
  write_file(videos / (std::string(stem) + ".mp4"), "earlier");
  for (int i = 1; i <= 99; ++i) {
    write_file(videos / final_name(stem, static_cast<uint32_t>(i), "mp4"), "earlier");
  }
  const RecorderStatus end = run();
  EXPECT_EQ(end.phase, RecordingPhase::saved);
  EXPECT_EQ(end.last, videos / (std::string(stem) + "_100.mp4"));
  EXPECT_EQ(read_file(videos / (std::string(stem) + ".mp4")), "earlier");
  EXPECT_EQ(read_file(videos / (std::string(stem) + "_01.mp4")), "earlier");
  EXPECT_EQ(read_file(videos / (std::string(stem) + "_100.mp4")), "FFF");
}

TEST_F(RecordingEnd, EngineFailureLeavesThePartialFilePending) {
  engine_double().recording.result = hresult::DEVICE_NOT_CONNECTED;
  const RecorderStatus end = run();
  EXPECT_EQ(end.phase, RecordingPhase::failed);
  EXPECT_EQ(end.version, 11u);
  EXPECT_EQ(end.message, "녹화 오류 0x8007048F · 복구 확인 필요 " + partial.string());
  EXPECT_EQ(end.pending, (std::vector<path>{videos / "older.partial.mp4", partial}));
  EXPECT_EQ(end.last, std::nullopt);
  EXPECT_EQ(read_file(partial), "FFF");
  EXPECT_EQ(videos.names().size(), 1u);  // no rename was tried
}

TEST_F(RecordingEnd, PositiveEngineResultStillFinishesTheFile) {
  engine_double().recording.result = hresult::S_FALSE;
  EXPECT_EQ(run().phase, RecordingPhase::saved);
}

TEST_F(RecordingEnd, StopBeforeTheFirstFrameEndsFailedWithTheEngineCode) {
  state.phase = RecordingPhase::finishing;
  engine_double().recording.result = hresult::NO_DATA;
  const RecorderStatus end = run();
  EXPECT_EQ(end.phase, RecordingPhase::failed);
  EXPECT_EQ(end.version, 10u);
  EXPECT_EQ(end.frames, 0u);
  EXPECT_EQ(end.message, "녹화 오류 0x800700E8 · 복구 확인 필요 " + partial.string());
}

TEST_F(RecordingEnd, InterruptionReplacesTheSoundNoticeAndANormalEndKeepsIt) {
  engine_double().recording.audio_fails_at = 2;
  engine_double().recording.interrupted = true;
  const RecorderStatus interrupted = run();
  EXPECT_EQ(interrupted.phase, RecordingPhase::saved);
  EXPECT_EQ(interrupted.message, "대상 화면 변경으로 중지했습니다. 영역을 다시 선택하세요.");

  write_file(partial, "");
  engine_double().recording.interrupted = false;
  const RecorderStatus normal = run();
  EXPECT_EQ(normal.phase, RecordingPhase::saved);
  EXPECT_EQ(normal.message, "0초부터 PC 소리 중단");
}

TEST_F(RecordingEnd, FailureIgnoresTheInterruption) {
  engine_double().recording.interrupted = true;
  engine_double().recording.result = hresult::E_FAIL;
  EXPECT_EQ(run().message, "녹화 오류 0x80004005 · 복구 확인 필요 " + partial.string());
}

TEST_F(RecordingEnd, FailedRenameIsAFailureWithTheSystemText) {
  // The engine "finished" a file that someone removed meanwhile.
  engine_double().recording.stop_after_frames = 0;
  std::filesystem::remove(partial);
  const RecorderStatus end = run();
  EXPECT_EQ(end.phase, RecordingPhase::failed);
  EXPECT_EQ(end.message,
            "No such file or directory (os error 2) · 복구 확인 필요 " + partial.string());
  EXPECT_EQ(end.pending.back(), partial);
}

TEST_F(RecordingEnd, FailedHistoryWriteAppendsItsTextAndKeepsTheOutcome) {
  std::filesystem::create_directories(data / "recordings-v1.json/x");
  const RecorderStatus end = run();
  EXPECT_EQ(end.phase, RecordingPhase::saved);
  EXPECT_EQ(end.version, 11u);
  EXPECT_EQ(end.message, " · 저장 이력 기록 실패 Is a directory (os error 21)");
}

// A process that dies right after the rename, before the end is recorded, leaves a history that
// names the finished file.
TEST_F(RecordingEnd, HistoryKnowsTheFinishedFileFromTheRenameOn) {
  state.last = videos / "earlier.mp4";
  write_file(*state.last, "e");
  std::vector<std::optional<path>> seen;
  RecorderHooks hooks;
  hooks.on_step = [&](RecordingStep step) {
    if (step == RecordingStep::final_named)
      seen.push_back(Recorder::load(data.path())->status().last);
  };
  Recorder recorder(state, data.path(), hooks);
  recording_thread(RecordingInputs{as_monitor(primary_monitor()), Region{0, 0, 1920, 1080}, false,
                                   false, false, partial, videos.path(), stem, "mp4", recorder});
  const path final_path = videos / (std::string(stem) + ".mp4");
  EXPECT_EQ(seen, std::vector<std::optional<path>>{final_path});
  EXPECT_EQ(recorder.status().last, final_path);
}

// The engine wrote 2 MB, the folder went half way, and then the engine failed: what it wrote is
// kept, unfinished, under its second name, and the user is sent there.
TEST_F(RecordingEnd, EngineFailureAfterTheNameWentKeepsWhatWasWritten) {
  engine_double().recording.stop_after_frames = 64;
  engine_double().recording.bytes_per_frame = 32 << 10;
  engine_double().recording.result = hresult::E_FAIL;
  engine_double().recording.after_frame = [this](std::int64_t frames) {
    if (frames == 32) std::filesystem::remove_all(videos.path());
  };
  const RecorderStatus end = run();
  const path kept = second_name();
  EXPECT_EQ(end.phase, RecordingPhase::failed);
  EXPECT_EQ(end.message, "녹화 오류 0x80004005 · 복구 확인 필요 " + kept.string());
  EXPECT_EQ(end.pending, (std::vector<path>{videos / "older.partial.mp4", kept}));
  EXPECT_EQ(read_file(kept), std::string(2 << 20, 'F'));
  EXPECT_EQ(load_history(data.path())->pending, end.pending);
}

// The save folder replaced by a link to itself: the partial file's name leads nowhere, although
// nothing says "not found". The recording is written out where it can be found, and the history
// lists that file, not the partial name that can no longer be reached.
TEST_F(RecordingEnd, SaveFolderReplacedByALinkToItselfKeepsTheRecording) {
  engine_double().videos_found = false;
  const path moved = data / "moved";
  engine_double().recording.after_frame = [&](std::int64_t frames) {
    if (frames != 2) return;
    std::filesystem::rename(videos.path(), moved);
    std::filesystem::create_symlink(videos.path().filename(), videos.path());
  };
  const RecorderStatus end = run();
  const path kept = data / "복구된 녹화" / (std::string(stem) + ".mp4");
  EXPECT_EQ(end.phase, RecordingPhase::failed);
  EXPECT_EQ(end.message, "녹화 파일을 저장 폴더에 쓰지 못해 " + kept.parent_path().string() +
                             "에 보관했습니다 · " + videos.path().string() +
                             ": Too many levels of symbolic links (os error 40) · 복구 확인 필요 " +
                             kept.string());
  EXPECT_EQ(end.pending, (std::vector<path>{videos / "older.partial.mp4", kept}));
  EXPECT_EQ(read_file(kept), "FFF");
  EXPECT_EQ(load_history(data.path())->pending, end.pending);
  std::filesystem::remove(videos.path());
  std::filesystem::rename(moved, videos.path());
}

// The folder went before the engine had opened the file. Nothing was recorded, and the end
// says so: the watch must not make the folder again and put a copy under the partial name, which
// the engine, making its file, would write into and the end would then empty and call saved.
TEST_F(RecordingEnd, FolderGoneBeforeTheEngineOpensTheFileIsNoSavedRecording) {
  partial = videos / (std::string(stem) + "_" + std::to_string(::getpid()) + "_0.partial.mp4");
  write_file(partial, "");
  engine_double().recording.creates_file = true;
  engine_double().recording.before_open = [this] {
    std::filesystem::remove_all(videos.path());
    // Long enough for many turns of the watch, which would have made the folder again by now.
    for (int i = 0; i < 100 && !std::filesystem::exists(videos.path()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const RecorderStatus end = run(partial);
  EXPECT_EQ(end.phase, RecordingPhase::failed) << end.message;
  EXPECT_FALSE(end.last);
}

// The name went, and the end's look at it fails with an error that says nothing of the name (the
// disk, a network folder's handle gone stale): the recording is still written back, never left to
// a name that may not hold it.
TEST_F(RecordingEnd, ALookThatCannotTellAtTheEndStillWritesTheRecordingBack) {
  for (const int error : {EIO, ESTALE}) {
    SCOPED_TRACE(error);
    std::atomic<bool> gone{false};
    hooks.files.stat = [&gone, error](const char* path, struct stat* info) {
      if (!gone) return ::stat(path, info);
      errno = error;
      return -1;
    };
    engine_double().recording.after_frame = [&](std::int64_t frames) {
      if (frames != 2) return;
      std::filesystem::remove_all(videos.path());
      gone = true;
    };
    const RecorderStatus end = run();
    const path final_path = videos / (std::string(stem) + ".mp4");
    EXPECT_EQ(end.phase, RecordingPhase::saved) << end.message;
    EXPECT_EQ(end.last, final_path);
    EXPECT_EQ(read_file(final_path), "FFF");
    EXPECT_FALSE(std::filesystem::exists(second_name()));
    std::filesystem::remove(final_path);
    write_file(partial, "");
  }
}

// The folder was moved to the trash and another file took the partial file's name: the
// recording is written back beside it under its final name, and both of the user's files stay
// as they were.
TEST_F(RecordingEnd, FolderMovedAwayAndTheNameTakenLeavesTheUsersFilesAlone) {
  const path trash = data / "Trash";
  engine_double().recording.after_frame = [&](std::int64_t frames) {
    if (frames != 2) return;
    std::filesystem::rename(videos.path(), trash);
    std::filesystem::create_directories(videos.path());
    write_file(partial, "the user's own file");
  };
  const RecorderStatus end = run();
  const path final_path = videos / (std::string(stem) + ".mp4");
  EXPECT_EQ(end.phase, RecordingPhase::saved) << end.message;
  EXPECT_EQ(end.last, final_path);
  EXPECT_EQ(end.message, "사라진 녹화 파일을 " + final_path.string() + "에 다시 저장했습니다.");
  EXPECT_EQ(end.pending, std::vector<path>{videos / "older.partial.mp4"});
  EXPECT_EQ(read_file(final_path), "FFF");
  EXPECT_EQ(read_file(partial), "the user's own file");
  EXPECT_EQ(read_file(trash / partial.filename()), "FFF");
  EXPECT_EQ(videos.names().size(), 2u);
  std::filesystem::rename(trash, data / "emptied");
}

// While the recording runs after its folder went, its second name is listed in the history, so
// a process that dies then leaves the recording to the next start. Nothing is copied, and the
// folder is not made again until the end: the user may be making it anew themselves.
TEST_F(WatchedRecording, SecondNameIsListedWhileTheRecordingRuns) {
  Recorder recorder = Recorder::load(data.path(), fixed_clock_hooks()).value();
  engine_double().recording.after_frame = [&](std::int64_t frames) {
    if (frames != 5) return;
    std::filesystem::remove_all(videos.path());
    hold_recording();
  };
  ASSERT_TRUE(recorder
                  .start(0, as_monitor(primary_monitor()), Region{0, 0, 640, 480}, false, false,
                         false, videos.path())
                  .ok());
  const path second = data / "복구된 녹화" /
                      (std::string(stem) + "_" + std::to_string(::getpid()) + "_0.partial.mp4");
  RecorderStatus s = wait_for(recorder, [](const RecorderStatus& s) { return !s.message.empty(); });
  EXPECT_EQ(s.message, "녹화 중인 파일이 사라졌습니다. 녹화는 계속되며, " + second.string() +
                           "에 이어서 씁니다.");
  EXPECT_EQ(s.phase, RecordingPhase::recording);
  EXPECT_EQ(s.pending, std::vector<path>{second});
  EXPECT_EQ(load_history(data.path())->pending, std::vector<path>{second});
  EXPECT_EQ(read_file(second), "FFFFF");
  EXPECT_FALSE(std::filesystem::exists(videos.path()));

  s = recorder.control(s.session, s.version, "stop");
  release_recording();
  const RecorderStatus end = wait_until_not_busy(recorder);
  const path final_path = videos / (std::string(stem) + ".mp4");
  EXPECT_EQ(end.phase, RecordingPhase::saved) << end.message;
  EXPECT_EQ(end.message, "사라진 녹화 파일을 " + final_path.string() + "에 다시 저장했습니다.");
  EXPECT_EQ(end.last, final_path);
  EXPECT_TRUE(end.pending.empty());
  EXPECT_EQ(videos.names(), std::vector<std::string>{final_path.filename().string()});
  EXPECT_FALSE(std::filesystem::exists(second));
}

// The save folder on another file system than the program's own folder: no second name can be
// made. Once the folder goes, a copy is kept current in the program's own folder at once, never
// in the save folder the user may still be removing or making anew.
TEST_F(WatchedRecording, OnAnotherFileSystemTheCopyIsKeptInTheProgramsFolder) {
  ScratchMount disk(videos / "disk", 8 * 1024);
  ASSERT_TRUE(disk.mounted()) << disk.why();
  const path save = videos / "disk" / "화면 녹화";
  Recorder recorder = Recorder::load(data.path(), fixed_clock_hooks()).value();
  engine_double().recording.after_frame = [&](std::int64_t frames) {
    if (frames != 5) return;
    std::filesystem::remove_all(save);
    hold_recording();
  };
  ASSERT_TRUE(recorder
                  .start(0, as_monitor(primary_monitor()), Region{0, 0, 640, 480}, false, false,
                         false, save)
                  .ok());
  const path copy = data / "복구된 녹화" /
                    (std::string(stem) + "_" + std::to_string(::getpid()) + "_0.partial.mp4");
  RecorderStatus s = wait_for(recorder, [](const RecorderStatus& s) { return !s.message.empty(); });
  EXPECT_EQ(s.message, "녹화 중인 파일이 사라졌습니다. 녹화는 계속되며, " + copy.string() +
                           "에 이어서 씁니다.");
  EXPECT_EQ(s.pending, std::vector<path>{copy});
  EXPECT_EQ(read_file(copy), "FFFFF");
  EXPECT_FALSE(std::filesystem::exists(save));

  s = recorder.control(s.session, s.version, "stop");
  release_recording();
  const RecorderStatus end = wait_until_not_busy(recorder);
  const path final_path = save / (std::string(stem) + ".mp4");
  EXPECT_EQ(end.phase, RecordingPhase::saved) << end.message;
  EXPECT_EQ(end.last, final_path);
  EXPECT_EQ(read_file(final_path), "FFFFF");
  EXPECT_TRUE(std::filesystem::is_empty(copy.parent_path())) << "the copy is not left behind";
}

TEST(NameCounter, StopsAtItsBoundInsteadOfWrapping) {
  std::vector<uint32_t> tried;
  auto all_taken = claim_first_free(last_name_counter - 2, [&](uint32_t i) {
    tried.push_back(i);
    return EEXIST;
  });
  ASSERT_FALSE(all_taken.ok());
  EXPECT_EQ(all_taken.error(), "빈 파일 이름을 확보할 수 없습니다.");
  EXPECT_EQ(tried, (std::vector<uint32_t>{4294967292u, 4294967293u, 4294967294u}));

  auto other = claim_first_free(0, [](uint32_t) { return EACCES; });
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "Permission denied (os error 13)");
}

TEST(Naming, StemPartialAndFinalNames) {
  EXPECT_EQ(recording_stem(fixed_time()), "화면녹화_20260115_093012");
  std::tm late = fixed_time();
  late.tm_hour = 23;
  late.tm_min = 5;
  late.tm_sec = 9;
  late.tm_mon = 11;
  late.tm_mday = 31;
  EXPECT_EQ(recording_stem(late), "화면녹화_20261231_230509");
  EXPECT_EQ(partial_name(stem, 4242, 0, "mp4"), "화면녹화_20260115_093012_4242_0.partial.mp4");
  EXPECT_EQ(partial_name(stem, 4242, 12, "webm"), "화면녹화_20260115_093012_4242_12.partial.webm");
  EXPECT_EQ(final_name(stem, 0, "webm"), "화면녹화_20260115_093012.webm");
  EXPECT_EQ(final_name(stem, 1, "mp4"), "화면녹화_20260115_093012_01.mp4");
  EXPECT_EQ(final_name(stem, 99, "mp4"), "화면녹화_20260115_093012_99.mp4");
  EXPECT_EQ(final_name(stem, 100, "mp4"), "화면녹화_20260115_093012_100.mp4");
}

}  // namespace
