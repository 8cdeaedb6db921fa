// The setup step and the asynchronous folder commands on the fake shell.
#include "program_fixture.h"

namespace {

namespace fs = std::filesystem;

// None of the three nested folders exists, so setup must create the parents too. The handle slot
// is filled with the same App that the fixture reaches.
TEST_F(ProgramTest, FirstRunCreatesTheDataFolderAndFillsTheHandle) {
  shell_.data_dir = data_ / "deep" / "er" / "local.pelmora";
  start_program();
  EXPECT_TRUE(fs::is_directory(shell_.data_dir));
  EXPECT_EQ(app().widget->position_file, shell_.data_dir / "widget-position");
  EXPECT_EQ(slot_.get(), &app());
  EXPECT_EQ(answer_json("get_state")["phase"], "idle");
}

TEST_F(ProgramTest, DamagedHistoryIsKeptAsideAndThePageIsToldOnce) {
  fs::create_directories(shell_.data_dir);
  // Written before the start, because setup reads the history. A lone brace is JSON that breaks
  // off.
  write_file(shell_.data_dir / "recordings-v1.json", "{");
  start_program();
  const fs::path kept = shell_.data_dir / "recordings-v1.json.damaged";
  // The damaged file is moved with its content unchanged, so that nothing in it is lost when a new
  // history is written.
  EXPECT_EQ(read_file(kept), "{");
  EXPECT_EQ(answer_json("get_state")["message"], "저장 이력 파일을 읽을 수 없어 " + kept.string() +
                                                     "(으)로 옮겨 두고 빈 이력으로 시작했습니다.");
}

TEST_F(ProgramTest, SetupFailsWithoutADataFolder) {
  shell_.data_dir_failure = "no data folder";
  // Starts the shell directly, since start_program would count the expected error as a test
  // failure. The slot must stay empty, so that nobody reaches an App that was not set up.
  const auto failed = shell_.start(program_hooks(program_));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no data folder");
  EXPECT_EQ(slot_.get(), nullptr);
}

TEST_F(ProgramTest, SelectRegionChecksTheMonitorThenRunsTheSelector) {
  start_program();
  nlohmann::json moved = monitor_arg();
  // One pixel off is enough for the monitor to count as changed, and the call is refused before
  // the selector opens.
  moved["left"] = 1;
  EXPECT_EQ(call("select_region", {{"target", moved}}).text, "대상 화면을 다시 선택하세요.");
  // The page gets x as an unsigned 32-bit number, so -5 becomes 4294967296 - 5 = 4294967291.
  engine_double().selected = {-5, 10, 640, 360};
  EXPECT_EQ(call("select_region", {{"target", monitor_arg()}}).text,
            R"({"x":4294967291,"y":10,"width":640,"height":360})");
  // A result of 0 is answered with null and is no error; -1 below is one and gives a message.
  engine_double().selector_result = 0;
  EXPECT_EQ(call("select_region", {{"target", monitor_arg()}}).text, "null");
  engine_double().selector_result = -1;
  EXPECT_EQ(call("select_region", {{"target", monitor_arg()}}).text,
            "영역 선택기를 열 수 없습니다.");
  std::lock_guard lock(engine_double().lock);
  // Four calls were made but three reached the selector, as the one with the moved monitor was
  // refused earlier.
  EXPECT_EQ(engine_double().selector_calls.size(), 3u);
  EXPECT_EQ(engine_double().selector_calls[0], (std::vector<int32_t>{0, 0, 1920, 1080}));
}

TEST_F(ProgramTest, PrepareOutputAnswersThePrecheck) {
  start_program();
  const nlohmann::json args = {{"folder", videos_.path().string()},
                               {"target", monitor_arg()},
                               {"region", region_arg()},
                               {"webm", true},
                               {"sound", false}};
  // A success is JSON, hence the quotes inside the text; the error below is plain text without
  // them.
  EXPECT_EQ(call("prepare_output", args).text, "\"무음\"");
  // The precheck really opens a writer, so an encoder failure shows up before any recording
  // starts. 0x80004005 is the value of E_FAIL.
  engine_double().writer_result = hresult::E_FAIL;
  EXPECT_EQ(call("prepare_output", args).text,
            "인코더를 열 수 없습니다 (0x80004005). 영역이나 형식을 변경하세요.");
}

TEST_F(ProgramTest, ChooseFolderAnswersThePickedPath) {
  start_program();
  // With no answer queued the dialog gives no folder, which is null and not an error.
  EXPECT_EQ(call("choose_folder").text, "null");
  shell_.folder_answers.push_back(std::optional<fs::path>("/home/user/영상"));
  EXPECT_EQ(call("choose_folder").text, "\"/home/user/영상\"");
  shell_.folder_answers.push_back(platform::fail("URL is not a valid path"));
  EXPECT_EQ(call("choose_folder").text, "URL is not a valid path");
}

// A path that is not in the recorder's list is refused, and the command hands on the recorder's
// own text.
TEST_F(ProgramTest, InspectRecoveryPassesTheRecordersAnswer) {
  start_program();
  EXPECT_EQ(call("inspect_recovery", {{"path", "/not/listed.webm"}}).text,
            "확인할 수 있는 미완성 파일을 선택하세요.");
}

TEST_F(ProgramTest, TrayShownSaysWhetherATrayHostShowsTheIconAndTellsEachChange) {
  start_program();
  EXPECT_EQ(answer_json("tray_shown"), true);
  shell_.set_tray_host(false);
  EXPECT_EQ(answer_json("tray_shown"), false);
  shell_.set_tray_host(true);
  std::vector<std::string> told;
  // Other events may have been sent too, so just "tray-shown" is collected. The starting state was
  // asked for but not sent as an event, which leaves two entries for the two changes.
  for (const auto& sent : shell_.emitted()) {
    if (sent.event == "tray-shown") told.push_back(sent.payload);
  }
  EXPECT_EQ(told, (std::vector<std::string>{"false", "true"}));
}

}  // namespace
