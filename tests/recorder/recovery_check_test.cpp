/*
 * Checks that looking into an unfinished recording works on a copy and leaves the original alone.
 * inspect_recovery puts the copy beside the partial file, has the engine read it and removes it
 * again, while the engine double notes the path and bytes it was given. The fixture starts from a
 * failed recording with one pending and one finished file, and the tests compare the folder and
 * the recorder's status with that start.
 */
#include <gtest/gtest.h>

#include "recorder.h"
#include "test_support.h"

namespace {

using std::filesystem::path;

class RecoveryCheck : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    partial = videos / "화면녹화_20260115_093012_42_0.partial.webm";
    // The length is given because a plain C string would end at the inner NUL: 19 characters and
    // the literal's closing NUL make 20 bytes.
    write_file(partial, std::string("\x1a\x45\xdf\xa3 bytes\0with nul", 20));
    write_file(videos / "done.mp4", "done");
    state.phase = RecordingPhase::failed;
    state.pending = {partial};
    state.last = videos / "done.mp4";
  }

  TempDir videos;
  path partial;
  RecorderState state;
};

TEST_F(RecoveryCheck, ReadsAByteIdenticalSiblingAndRemovesIt) {
  Recorder recorder(state);
  auto checked =
      recorder.inspect_recovery(path(videos.path().string() + "//" + partial.filename().string()));
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.value(),
            "복사본에서 첫 영상 샘플을 읽었습니다. 원본 폴더에서 파일을 확인하세요.");
  std::lock_guard guard(engine_double().lock);
  ASSERT_EQ(engine_double().verified.size(), 1u);
  const auto& [copy, bytes] = engine_double().verified[0];
  const path copy_path(copy);
  EXPECT_EQ(copy_path.parent_path(), videos.path());
  const std::string name = copy_path.filename();
  // The copy must keep the recording's extension. Its length is 4 for .tmp, 6 characters that vary
  // and 5 for .webm.
  EXPECT_TRUE(name.starts_with(".tmp") && name.ends_with(".webm") && name.size() == 15) << name;
  EXPECT_EQ(bytes, read_file(partial));
  EXPECT_EQ(videos.names().size(), 2u);  // the partial file and the last file only
  EXPECT_EQ(recorder.status(), state);
}

// A copy the engine cannot read still gives an ok result, with the code in its text; errors are
// for checks that could not be made.
TEST_F(RecoveryCheck, UnreadableCopyIsAnAnswerNotAnError) {
  engine_double().verify_result = hresult::MF_E_INVALID_FILE_FORMAT;
  write_file(partial, "");
  Recorder recorder(state);
  auto checked = recorder.inspect_recovery(partial);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked.value(),
            "복사본의 영상 샘플을 읽을 수 없습니다 (0xC00D36BE). 원본을 보관했습니다.");
  EXPECT_EQ(videos.names().size(), 2u);
  EXPECT_EQ(recorder.status().pending, std::vector<path>{partial});
}

TEST_F(RecoveryCheck, Refusals) {
  write_file(videos / "noext", "x");
  write_file(videos / ".hidden", "x");
  struct Case {
    const char* name;
    RecordingPhase phase;
    std::vector<path> pending;
    path asked;
    std::string error;
  };
  const std::string choose = "확인할 수 있는 미완성 파일을 선택하세요.";
  // The first four fail by phase or because the path is not listed, the last three by the path
  // itself although it is listed. A leading dot begins a name, not an extension, so .hidden has
  // none.
  const Case cases[] = {
      {"busy", RecordingPhase::recording, {partial}, partial, choose},
      {"starting", RecordingPhase::starting, {partial}, partial, choose},
      {"not_pending", RecordingPhase::failed, {partial}, videos / "done.mp4", choose},
      {"case_differs", RecordingPhase::failed, {partial}, path(partial.string() + "M"), choose},
      {"no_extension",
       RecordingPhase::idle,
       {videos / "noext"},
       videos / "noext",
       "파일 형식을 확인하세요."},
      {"leading_dot_only",
       RecordingPhase::idle,
       {videos / ".hidden"},
       videos / ".hidden",
       "파일 형식을 확인하세요."},
      {"no_folder", RecordingPhase::idle, {path("loose.mp4")}, path("loose.mp4"), "폴더 없음"},
  };
  for (const auto& c : cases) {
    RecorderState s = state;
    s.phase = c.phase;
    s.pending = c.pending;
    Recorder recorder(s);
    auto checked = recorder.inspect_recovery(c.asked);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
  std::lock_guard guard(engine_double().lock);
  EXPECT_TRUE(engine_double().verified.empty());
}

// The folder still exists, so only the source is missing, and nothing may stay beside done.mp4.
TEST_F(RecoveryCheck, FailedCopyLeavesNoTemporaryFile) {
  std::filesystem::remove(partial);
  Recorder recorder(state);
  auto checked = recorder.inspect_recovery(partial);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(videos.names(), std::vector<std::string>{"done.mp4"});
}

TEST_F(RecoveryCheck, TemporaryFileThatCannotBeCreatedNamesItsPath) {
  const path gone = videos / "gone/x.partial.mp4";
  state.pending = {gone};
  Recorder recorder(state);
  auto checked = recorder.inspect_recovery(gone);
  ASSERT_FALSE(checked.ok());
  // The middle of the temporary name varies, so only the text before and after it is compared.
  const std::string prefix =
      "No such file or directory (os error 2) at path \"" + (videos / "gone/.tmp").string();
  EXPECT_TRUE(checked.error().starts_with(prefix)) << checked.error();
  EXPECT_TRUE(checked.error().ends_with(".mp4\"")) << checked.error();
}

}  // namespace
