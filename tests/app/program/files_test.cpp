// Save-as with its decision tree and the verified copy across file systems; opening and
// revealing files; the area events.
#include "area_events.h"
#include "copy_verified.h"
#include "open_output.h"
#include "program_fixture.h"
#include "save_as_commands.h"

namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Another file system than the work folder's, for moves that must become copies.
fs::path other_file_system() { return "/dev/shm"; }

// The tests call start_program() themselves, because one of them has to send an event before the
// program is set up.
class FilesTest : public ProgramTest {
 protected:
  // A saved recording in `folder`: the last file.
  fs::path record_one(const fs::path& folder) {
    // An excluded panel stays visible during the capture, so no hiding or later return of the
    // panel mixes with the file tests.
    engine_double().excluded_from_capture = true;
    // The current version is used rather than 0, so that a second recording in the same test is
    // not turned away as stale.
    nlohmann::json args = start_args(status().version, folder.string());
    args["cursor"] = false;
    const auto answer = answer_json("start", args);
    EXPECT_EQ(answer.value("phase", ""), "starting");
    // The double writes a frame's byte before it reports the frame, so at three frames the file
    // already has content to compare.
    pump_until([&] { return status().frames >= 3; });
    answer_json("control",
                {{"session", status().session}, {"version", status().version}, {"action", "stop"}});
    wait_until_not_busy();
    // After a failed recording this is still the earlier saved file, or an empty path if there was
    // none.
    return status().last.value_or(fs::path());
  }
};

TEST_F(FilesTest, SaveAsWithoutFinishedFileShowsNoDialog) {
  start_program();
  EXPECT_EQ(call("save_as").text, "완성 파일이 없습니다.");
  EXPECT_TRUE(shell_.dialogs().empty());
}

TEST_F(FilesTest, FolderPickerOpensAtVideosThenAtTheLastFolderChosen) {
  start_program();
  // Queues one answer for the picker and returns the folder the dialog opened at, not the one
  // chosen. A choice therefore shows only in the next call: /srv/clips is picked in the third and
  // seen in the fourth.
  const auto picked_in = [&](std::optional<fs::path> answer) {
    shell_.folder_answers.push_back(answer);
    (void)call("choose_folder");
    return shell_.dialogs().back().folder;
  };
  EXPECT_EQ(picked_in(std::nullopt), "/home/user/Videos");
  EXPECT_EQ(picked_in(std::nullopt), "/home/user/Videos") << "a cancel changes nothing";
  EXPECT_EQ(picked_in(fs::path("/srv/clips")), "/home/user/Videos");
  EXPECT_EQ(picked_in(std::nullopt), "/srv/clips");
}

TEST_F(FilesTest, SaveAsDecisionTree) {
  start_program();
  const fs::path last = record_one(videos_.path());
  ASSERT_EQ(status().phase, RecordingPhase::saved) << status().message;
  const std::string name = last.filename().string();

  // Cancelled: nothing happens.
  EXPECT_EQ(call("save_as").text, "null");
  ASSERT_EQ(shell_.dialogs().size(), 1u);
  EXPECT_EQ(shell_.dialogs()[0].first, "webm");
  EXPECT_EQ(shell_.dialogs()[0].second, "webm");
  EXPECT_EQ(shell_.dialogs()[0].third, name);
  EXPECT_EQ(shell_.dialogs()[0].folder, videos_.path()) << "opens beside the file it saves";

  // The file itself, also through a link: answered unchanged, nothing asked.
  shell_.save_answers.push_back(std::optional(last));
  fs::create_directory_symlink(videos_.path(), data_ / "link");
  // The link gives the same file another path. Both answers must be the path already listed, so
  // the comparison has to look at the file and not at its spelling.
  shell_.save_answers.push_back(std::optional(data_ / "link" / name));
  EXPECT_EQ(answer_json("save_as"), last.string());
  EXPECT_EQ(answer_json("save_as"), last.string());
  // One dialog from the cancelled call and two from these make 3. A question would have added a
  // fourth.
  EXPECT_EQ(shell_.dialogs().size(), 3u) << "no question";

  // Another existing file: No leaves both, Yes replaces it.
  const fs::path other = videos_ / "other.webm";
  write_file(other, "other");
  shell_.save_answers.push_back(std::optional(other));
  shell_.question_answers.push_back(false);
  EXPECT_EQ(call("save_as").text, "null");
  EXPECT_EQ(shell_.dialogs().back().kind, "question");
  EXPECT_EQ(shell_.dialogs().back().first, "Pelmora");
  EXPECT_EQ(shell_.dialogs().back().second, "기존 파일을 교체할까요?\n" + other.string());
  EXPECT_EQ(read_file(other), "other");
  EXPECT_TRUE(fs::exists(last));

  // Read before the move, since the original is gone afterwards and its bytes are still needed for
  // comparison.
  const std::string recorded = read_file(last);
  shell_.save_answers.push_back(std::optional(other));
  shell_.question_answers.push_back(true);
  EXPECT_EQ(answer_json("save_as"), other.string());
  EXPECT_EQ(read_file(other), recorded);
  EXPECT_FALSE(fs::exists(last));
  // The recorder's last file follows the move, so the next save_as starts from other.webm.
  EXPECT_EQ(status().last, other);

  // A new name on another file system: a verified copy, then the original goes.
  TempDir elsewhere(other_file_system());
  // The source is now other.webm in the videos folder, and the target lies under /dev/shm, where a
  // rename cannot reach across file systems.
  const fs::path copied = elsewhere / "copy.webm";
  shell_.save_answers.push_back(std::optional(copied));
  EXPECT_EQ(answer_json("save_as"), copied.string());
  EXPECT_EQ(read_file(copied), recorded);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(status().last, copied);
}

TEST_F(FilesTest, SaveAsRefusesProtectedAndUnwritableTargetsBeforeAnyFileWork) {
  start_program();
  const fs::path last = record_one(videos_.path());
  // A pending partial file of a failed recording.
  engine_double().recording.result = hresult::E_FAIL;
  const auto before_failure = status().last;
  record_one(videos_.path());
  // The failed recording leaves its partial file in the pending list, while the last saved file
  // stays what it was.
  ASSERT_EQ(status().pending.size(), 1u);
  const fs::path pending = status().pending[0];
  const std::string partial = read_file(pending);
  // The file is given known content, so that an overwrite would show in the comparison after the
  // loop.
  write_file(shell_.data_dir / "shortcuts.json", "{}");

  const std::vector<fs::path> refused = {pending, shell_.data_dir / "shortcuts.json",
                                         shell_.data_dir / "recordings-v1.json"};
  for (size_t i = 0; i < refused.size(); ++i) {
    shell_.save_answers.push_back(std::optional(refused[i]));
    // A Yes is queued although no question may come. If the refusal came only after the question,
    // this answer would let the replacement go on and the checks below would fail.
    shell_.question_answers.push_back(true);
    EXPECT_EQ(call("save_as").text, "미완성 파일이나 저장 이력 파일 위치에는 저장할 수 없습니다.")
        << refused[i];
    EXPECT_EQ(shell_.dialogs().back().kind, "save") << "no question asked";
  }
  EXPECT_EQ(read_file(pending), partial);
  EXPECT_EQ(read_file(shell_.data_dir / "shortcuts.json"), "{}");
  EXPECT_TRUE(fs::exists(last));
  // A refused save must not move the recorder's idea of its last file either.
  EXPECT_EQ(status().last, before_failure);

  // A name that cannot be written as JSON would lose the answer of a move that was done.
  const fs::path not_utf8 = videos_ / "\xff\xfe.webm";
  shell_.save_answers.push_back(std::optional(not_utf8));
  EXPECT_EQ(call("save_as").text, "JSON error: path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(not_utf8));
  EXPECT_TRUE(fs::exists(last));
}

// The text after the last dot counts, so a.tar.mp4 gives mp4. A name without a dot, or with only a
// leading one, falls back to mp4, but a trailing dot gives an extension that is present and empty.
TEST(SaveExtension, FilterFromTheLastFilesName) {
  EXPECT_EQ(save_extension("/v/a.webm"), "webm");
  EXPECT_EQ(save_extension("/v/a.tar.mp4"), "mp4");
  EXPECT_EQ(save_extension("/v/noext"), "mp4");
  EXPECT_EQ(save_extension("/v/.hidden"), "mp4");
  EXPECT_EQ(save_extension("/v/ends."), "");
  // An extension that is not valid UTF-8 falls back to mp4 as well.
  EXPECT_EQ(save_extension("/v/a.\xff"), "mp4");
}

TEST(FileUri, EscapesEverythingButUnreservedCharactersAndSlashes) {
  // The URI goes into a GVariant string literal: no quote or backslash may stay as it is.
  EXPECT_EQ(file_uri("/v/a b'\"\\#%?.webm"), "file:///v/a%20b%27%22%5C%23%25%3F.webm");
  EXPECT_EQ(file_uri("/v/Az09-._~"), "file:///v/Az09-._~");
  // Escaping works byte by byte: the first three bytes are one UTF-8 character and become three
  // escapes. The last byte is not valid UTF-8 but still gets its escape, so such a path has a URI
  // too.
  EXPECT_EQ(file_uri("/v/\xED\x99\x94\xff"), "file:///v/%ED%99%94%FF");
}

TEST(CopyVerified, CopiesAcrossFileSystemsAndLeavesNoTemporaryFile) {
  TempDir here;
  TempDir there(other_file_system());
  const std::string bytes(300000, 'v');
  write_file(there / "source.webm", bytes);
  ASSERT_TRUE(copy_verified(there / "source.webm", here / "target.webm", false).ok());
  EXPECT_EQ(read_file(here / "target.webm"), bytes);
  // The copy leaves its source in place. Removing it after a move is up to the caller.
  EXPECT_EQ(read_file(there / "source.webm"), bytes);

  // Without replace an existing target stays; with replace it is overwritten.
  write_file(here / "taken.webm", "old");
  const auto refused = copy_verified(there / "source.webm", here / "taken.webm", false);
  EXPECT_EQ(refused.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(here / "taken.webm"), "old");
  ASSERT_TRUE(copy_verified(there / "source.webm", here / "taken.webm", true).ok());
  EXPECT_EQ(read_file(here / "taken.webm"), bytes);

  // A source whose size says nothing of its bytes is a short copy.
  EXPECT_EQ(copy_verified("/proc/self/status", here / "status", false).error(), "복사 크기 불일치");
  EXPECT_FALSE(fs::exists(here / "status"));

  EXPECT_EQ(copy_verified(there / "missing", here / "x", false).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(copy_verified(there / "source.webm", "relative.webm", false).error(),
            "invalid input parameter");
  const auto no_folder = copy_verified(there / "source.webm", here / "none" / "x.webm", false);
  // rfind with position 0 tests only the beginning of the text, because the path that follows is
  // not compared.
  EXPECT_EQ(no_folder.error().rfind("No such file or directory (os error 2) at path \"", 0), 0u);

  // Counts the names beginning with ".tmp" after successes and failures alike; each comparison
  // adds 0 or 1. The size mismatch matters most here, as it fails after data has been read.
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(here.path())) {
    left += entry.path().filename().string().starts_with(".tmp");
  }
  EXPECT_EQ(left, 0u);
}

TEST_F(FilesTest, OpenOutputOpensOnlyWhatTheRecorderLists) {
  start_program();
  EXPECT_EQ(call("open_output", {{"folder", false}}).text, "완성 파일이 없습니다.");
  // The space in the folder name has to come out as %20 in the URIs expected below.
  fs::create_directory(videos_ / "with space");
  const fs::path last = record_one(videos_ / "with space");
  answer_json("open_output", {{"folder", false}});
  answer_json("open_output", {{"folder", true}});
  const std::string folder_uri = "file://" + (videos_ / "with%20space").string();
  const std::string uri = folder_uri + "/%ED%99%94%EB%A9%B4%EB%85%B9%ED%99%94_20260115_093012.webm";
  // Without a file manager service, revealing opens the folder.
  shell_.show_failure = "The name org.freedesktop.FileManager1 was not provided";
  answer_json("open_output", {{"folder", true}});
  // A failed show adds no entry, so the third request appears only as the opening of the folder.
  EXPECT_EQ(shell_.launches, (Strings{"open " + uri, "show " + uri, "open " + folder_uri}));
  // And when nothing opens a folder either, the system's text is the answer.
  shell_.open_failure = "No application is registered as handling this file";
  EXPECT_EQ(call("open_output", {{"folder", true}}).text,
            "No application is registered as handling this file");
  shell_.open_failure.reset();
  shell_.show_failure.reset();

  // A pending path must be listed and is only ever revealed.
  const std::string check = "미완성 파일 목록을 다시 확인하세요.";
  // The path exists and is the recorder's own, but it is a finished file and not a pending one, so
  // it is refused.
  EXPECT_EQ(call("open_output", {{"folder", true}, {"pending", last.string()}}).text, check);
  // The recorder still lists the file, so its existence has to be checked at the time of the
  // request.
  fs::remove(last);
  EXPECT_EQ(call("open_output", {{"folder", false}}).text,
            "저장한 파일이 이동되었거나 삭제되었습니다.");
  shell_.open_failure = "Failed to execute child process “xdg-open” (No such file or directory)";
  // Puts the file back, so that the existence check passes and the launcher's own error is the one
  // answered.
  write_file(last, "x");
  EXPECT_EQ(call("open_output", {{"folder", false}}).text,
            "Failed to execute child process “xdg-open” (No such file or directory)");
}

TEST_F(FilesTest, PendingFileIsRevealedByTheRecordersOwnPath) {
  start_program();
  engine_double().recording.result = hresult::E_FAIL;
  record_one(videos_.path());
  ASSERT_EQ(status().pending.size(), 1u);
  const fs::path pending = status().pending[0];
  std::string upper = pending.filename().string();
  const size_t letter = upper.find_first_of("abcdefghijklmnopqrstuvwxyz");
  ASSERT_NE(letter, std::string::npos);
  // Changes the case of one letter. The path then names no listed file, so a comparison that
  // ignores case would fail this test.
  upper[letter] = char(std::toupper(upper[letter]));
  const std::string check = "미완성 파일 목록을 다시 확인하세요.";
  EXPECT_EQ(call("open_output", {{"folder", true}, {"pending", (videos_ / upper).string()}}).text,
            check);
  EXPECT_EQ(call("open_output", {{"folder", false}, {"pending", pending.string()}}).text, check);
  // The doubled slash spells the same path differently and is accepted. The launch below must show
  // the recorder's own spelling with a single slash.
  answer_json("open_output",
              {{"folder", true},
               {"pending", videos_.path().string() + "//" + pending.filename().string()}});
  // A single launch also proves that the two refused requests opened nothing.
  EXPECT_EQ(shell_.launches, (Strings{"show " + file_uri(pending)}));
}

TEST_F(FilesTest, AreaEventsReachThePageOnlyWhileNoRecordingIsBusy) {
  send_cancel_selected_area(slot_, 3);  // before the setup step: nothing
  start_program();
  send_resize_selected_area(slot_, 7, 100, 50, 640, 360);
  send_cancel_selected_area(slot_, 8);
  // Keeps the start from hiding the panel, so the recording changes only whether the program is
  // busy.
  engine_double().excluded_from_capture = true;
  start_recording();
  answer_json("control",
              {{"session", status().session}, {"version", status().version}, {"action", "pause"}});
  // A paused recording still counts as busy, so 9 must not reach the page, while 7 and 8, sent
  // when idle, do.
  send_cancel_selected_area(slot_, 9);
  const auto emitted = shell_.emitted();
  std::vector<std::pair<std::string, std::string>> events;
  for (const auto& e : emitted) {
    // Window moves are left out because they are not area events and would upset the exact
    // comparison.
    if (e.event != "window-moved") events.emplace_back(e.event, e.payload);
  }
  EXPECT_EQ(events,
            (std::vector<std::pair<std::string, std::string>>{
                {"resize-selected-area", R"([7,{"x":100,"y":50,"width":640,"height":360}])"},
                {"cancel-selected-area", "8"}}));
}

}  // namespace
