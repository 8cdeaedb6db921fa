/*
 * Tests how the last finished recording gets a new place, by a move or by a copy made outside the
 * recorder. save_moved announces the target in the history, renames the file and answers whether
 * it moved; on false the caller copies the file and reports that through save_copied, which
 * records the copy and then deletes the original. The tests build a recorder from the fixture's
 * state, then compare its status, the history's bytes and the files on disk, above all after a
 * failure.
 */
#include <gtest/gtest.h>

#include "recorder.h"
#include "save_history.h"
#include "test_support.h"

namespace {

using std::filesystem::path;

class SaveAs : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    last = videos / "화면녹화_20260115_093012.mp4";
    write_file(last, "recording");
    write_file(videos / "a.partial.mp4", "partial");
    // With version 4 and a message set, comparing the whole status shows that a successful move
    // raises the version to 5 and leaves the message alone.
    state.version = 4;
    state.phase = RecordingPhase::saved;
    state.message = "kept";
    state.last = last;
    state.pending = {videos / "a.partial.mp4"};
  }

  Recorder make() { return Recorder(state, data.path()); }
  std::string history() { return read_file(data / "recordings-v1.json"); }
  // The whole history as text, without rename_to, so a match also proves that no announced move
  // was left in it.
  std::string history_with_last(const path& file) {
    return "{\"last\":\"" + file.string() + "\",\"pending\":[\"" +
           (videos / "a.partial.mp4").string() + "\"]}";
  }
  // The history file's place taken by a folder: every history write fails.
  void break_history() { std::filesystem::create_directories(data / "recordings-v1.json/x"); }

  TempDir data;
  TempDir videos;
  path last;
  RecorderState state;
};

TEST_F(SaveAs, MoveOnOneFileSystemMovesTheRecordersOwnFile) {
  Recorder recorder = make();
  const path target = videos / "renamed.mp4";
  // The caller's spelling differs; the file moved is the one the recorder knows.
  auto moved = recorder.save_moved(
      path(videos.path().string() + "//" + last.filename().string() + "/"), target, false);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(moved.value());
  EXPECT_EQ(read_file(target), "recording");
  EXPECT_FALSE(std::filesystem::exists(last));
  RecorderState want = state;
  want.last = target;
  want.version = 5;
  EXPECT_EQ(recorder.status(), want);
  EXPECT_EQ(history(), history_with_last(target));
}

TEST_F(SaveAs, ExistingTargetIsNeverReplacedUnlessAgreed) {
  const path target = videos / "taken.mp4";
  write_file(target, "other");
  Recorder recorder = make();
  auto refused = recorder.save_moved(last, target, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "File exists (os error 17) · 원본 " + last.string());
  EXPECT_EQ(read_file(target), "other");
  EXPECT_EQ(recorder.status(), state);
  EXPECT_EQ(history(), history_with_last(last));  // the announcement taken back

  // The refusal left the recorder usable: the same call goes through once replacing is agreed to.
  auto replaced = recorder.save_moved(last, target, true);
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(replaced.value());
  EXPECT_EQ(read_file(target), "recording");
}

// Needs /dev/shm to be on another file system than the videos folder. A rename cannot cross file
// systems, so the call succeeds with false, which asks the caller to copy the file.
TEST_F(SaveAs, TargetOnAnotherFileSystemMustBeCopied) {
  TempDir shm("/dev/shm");
  Recorder recorder = make();
  auto moved = recorder.save_moved(last, shm / "copy.mp4", false);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_FALSE(moved.value());
  EXPECT_EQ(read_file(last), "recording");
  EXPECT_TRUE(shm.names().empty());
  EXPECT_EQ(recorder.status(), state);
  EXPECT_EQ(history(), history_with_last(last));

  // The shell copies, then records the copy; the original goes.
  write_file(shm / "copy.mp4", "recording");
  auto copied = recorder.save_copied(last, shm / "copy.mp4");
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_FALSE(std::filesystem::exists(last));
  EXPECT_EQ(recorder.status().last, shm / "copy.mp4");
  // One up from 4: the attempted move did not raise the version.
  EXPECT_EQ(recorder.status().version, 5u);
  EXPECT_EQ(history(), history_with_last(shm / "copy.mp4"));
}

TEST_F(SaveAs, MoveRefusals) {
  using namespace std::string_literals;
  // This differs from what the fixture's state would write, so even an announcement that was taken
  // back again would show.
  write_file(data / "recordings-v1.json", "{\"last\":null,\"pending\":[]}");
  struct Case {
    const char* name;
    path source;
    path target;
    std::string error;
  };
  // The s suffix keeps the bytes after the NUL; as a plain literal the target would end there and
  // become the ordinary name t.
  const Case cases[] = {
      {"other_source", videos / "other.mp4", videos / "t.mp4",
       "마지막 완성 파일이 변경되었습니다."},
      {"case_differs", videos / "화면녹화_20260115_093012.MP4", videos / "t.mp4",
       "마지막 완성 파일이 변경되었습니다."},
      {"nul_target", last, path(videos.path().string() + "/t\0.mp4"s),
       "저장할 파일 경로를 다시 선택하세요."},
      {"empty_target", last, path(), "저장할 파일 경로를 다시 선택하세요."},
      {"pending_target", last, videos / "a.partial.mp4",
       "미완성 파일이나 저장 이력 파일 위치에는 저장할 수 없습니다."},
      {"pending_by_other_spelling", last, path(videos.path().string() + "/./a.partial.mp4"),
       "미완성 파일이나 저장 이력 파일 위치에는 저장할 수 없습니다."},
      {"history_target", last, data / "recordings-v1.json",
       "미완성 파일이나 저장 이력 파일 위치에는 저장할 수 없습니다."},
  };
  for (const auto& c : cases) {
    Recorder recorder = make();
    // Agreeing to replace covers an ordinary file in the way, not a pending recording or the
    // history itself.
    for (bool replace : {false, true}) {
      auto moved = recorder.save_moved(c.source, c.target, replace);
      ASSERT_FALSE(moved.ok()) << c.name;
      EXPECT_EQ(moved.error(), c.error) << c.name;
    }
    EXPECT_EQ(recorder.status(), state) << c.name;
    EXPECT_EQ(read_file(last), "recording");
    EXPECT_EQ(read_file(videos / "a.partial.mp4"), "partial");
    EXPECT_EQ(history(), "{\"last\":null,\"pending\":[]}") << c.name;
  }
  // With no finished recording, no source can match.
  Recorder none(RecorderState{}, data.path());
  EXPECT_EQ(none.save_moved(last, videos / "t.mp4", false).error(),
            "마지막 완성 파일이 변경되었습니다.");
}

TEST_F(SaveAs, DeletedLastFileFailsWithTheSystemText) {
  std::filesystem::remove(last);
  Recorder recorder = make();
  auto moved = recorder.save_moved(last, videos / "t.mp4", false);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2) · 원본 " + last.string());
  EXPECT_EQ(recorder.status(), state);
}

// The target goes into the history before the rename, so that a process dying between the two
// leaves a trace of the move. If that write fails, the rename must not follow.
TEST_F(SaveAs, FailedAnnouncementMovesNothing) {
  break_history();
  Recorder recorder = make();
  auto moved = recorder.save_moved(last, videos / "t.mp4", false);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "이동 이력 기록 실패 · Is a directory (os error 21)");
  EXPECT_EQ(read_file(last), "recording");
  EXPECT_EQ(recorder.status(), state);
}

// A source that is not the current last file means that another recording has finished since. The
// copy stays out of the history, and the error gives its path so that the user can find it.
TEST_F(SaveAs, CopyAfterANewRecordingIsNotRecorded) {
  Recorder recorder = make();
  write_file(videos / "copy.mp4", "recording");
  auto copied = recorder.save_copied(videos / "older.mp4", videos / "copy.mp4");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "새 녹화가 저장되었습니다. 복사본 " + (videos / "copy.mp4").string());
  EXPECT_EQ(recorder.status(), state);
  EXPECT_TRUE(std::filesystem::exists(last));
}

// The original may go only once the history names the copy, so a failed write has to leave both
// files. The version still rises from 4 to 5, while last keeps naming the original.
TEST_F(SaveAs, CopyWhoseHistoryWriteFailsKeepsBothFilesAndTheRaisedVersion) {
  break_history();
  Recorder recorder = make();
  write_file(videos / "copy.mp4", "recording");
  auto copied = recorder.save_copied(last, videos / "copy.mp4");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "저장 이력 갱신 실패 Is a directory (os error 21) · 두 파일 보존");
  RecorderState want = state;
  want.version = 5;
  EXPECT_EQ(recorder.status(), want);
  EXPECT_TRUE(std::filesystem::exists(last));
  EXPECT_TRUE(std::filesystem::exists(videos / "copy.mp4"));
}

// Removing the original beforehand makes its deletion fail. The result is an error although status
// and history already name the copy, so a caller must not take this error to mean that nothing was
// recorded.
TEST_F(SaveAs, CopyWhoseOriginalCannotBeDeletedIsStillRecorded) {
  Recorder recorder = make();
  write_file(videos / "copy.mp4", "recording");
  std::filesystem::remove(last);
  auto copied = recorder.save_copied(last, videos / "copy.mp4");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "파일 저장 완료 " + (videos / "copy.mp4").string() +
                                " · 원본도 보존됨 " + last.string() +
                                " (No such file or directory (os error 2))");
  EXPECT_EQ(recorder.status().last, videos / "copy.mp4");
  EXPECT_EQ(history(), history_with_last(videos / "copy.mp4"));
}

// The trailing slash is another spelling of the same file. Deleting the original after recording
// this copy would destroy the recording.
TEST_F(SaveAs, CopyOntoTheOriginalItselfKeepsTheFile) {
  Recorder recorder = make();
  ASSERT_TRUE(recorder.save_copied(last, path(last.string() + "/")).ok());
  EXPECT_EQ(read_file(last), "recording");
}

}  // namespace
