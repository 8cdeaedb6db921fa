// Bringing the panel back from the tray or a second launch during a hidden capture, and
// closing while a recording runs.
#include "program_fixture.h"

namespace {

using Strings = std::vector<std::string>;
using std::chrono::milliseconds;

// Starts the program before each test, then drives it from outside through the tray, a second
// launch or the window's close, and reads the result from the fake window's operations and the
// recorder's status. Shell events are queued, so a test has to run the pending work before it
// checks their effect.
class PanelReturnTest : public ProgramTest {
 protected:
  void SetUp() override { start_program(); }

  // Compares just the last three operations, so earlier ones, such as those of hiding the panel,
  // don't matter. The size check comes first because end() - 3 would point before the start of a
  // shorter list.
  bool last_operations_show() {
    const auto& ops = panel().operations;
    return ops.size() >= 3 &&
           Strings(ops.end() - 3, ops.end()) == Strings{"unminimize", "show", "set_focus"};
  }
};

// The panel must stay out of the picture until the capture loop has really stopped taking frames.
// Parking the loop holds open the gap between a pause that is requested and one that is taken.
TEST_F(PanelReturnTest, TrayShowPausesHiddenCaptureAndShowsOnceThePauseIsTaken) {
  start_recording();
  pump_until([&] { return status().phase == RecordingPhase::recording; });
  park_recording();  // the capture loop cannot take the pause until released
  // Drops what starting the capture recorded, so the empty and size checks below count just what
  // the tray clicks cause.
  panel().operations.clear();

  shell_.click_tray();
  shell_.run_pending();
  // The phase turns to paused as soon as the pause is requested; pause_taken follows once the loop
  // has reached it. Showing the panel on the phase alone would be too early.
  EXPECT_EQ(status().phase, RecordingPhase::paused);
  EXPECT_FALSE(status().pause_taken);
  EXPECT_TRUE(panel().operations.empty());
  EXPECT_EQ(watcher_threads_started(), 2);  // the hidden capture's and the pause's
  // Waits until a watcher has slept a 15 ms period, so it has run at least that far, then runs the
  // queue: a show posted too early would turn up here.
  pump_until([&] { return sleeps_of(milliseconds(15)) > 0; });
  shell_.run_pending();
  EXPECT_FALSE(panel().state.visible);

  // A second request while the pause is pending waits the same way.
  shell_.click_tray();
  shell_.run_pending();
  // The recorder is already paused, yet the second request gets a watcher of its own, which raises
  // the count from 2 to 3.
  EXPECT_EQ(watcher_threads_started(), 3);
  EXPECT_TRUE(panel().operations.empty());

  release_recording();
  // Two waiting requests with three operations each make 6; both are carried out, not merged into
  // one.
  pump_until([&] { return panel().operations.size() == 6; });
  EXPECT_TRUE(status().pause_taken);
  EXPECT_EQ(panel().operations,
            (Strings{"unminimize", "show", "set_focus", "unminimize", "show", "set_focus"}));
}

// A pause must also work before the first frame, and a second launch must wait for it just as the
// tray does.
TEST_F(PanelReturnTest, SecondLaunchDuringStartingPausesFromStarting) {
  hold_recording();  // held before its first poll: the capture stays starting
  start_recording();
  ASSERT_EQ(status().phase, RecordingPhase::starting);
  shell_.launch_again({"--ignored"}, "/somewhere");
  shell_.run_pending();
  EXPECT_EQ(status().phase, RecordingPhase::paused);
  EXPECT_FALSE(panel().state.visible);
  release_recording();
  pump_until([&] { return panel().state.visible; });
  EXPECT_TRUE(last_operations_show());
}

// A recording that is being finished can no longer be paused, so the show request waits for the
// save instead.
TEST_F(PanelReturnTest, TrayShowWhileFinishingWaitsForTheEnd) {
  const auto started = start_recording();
  pump_until([&] { return status().phase == RecordingPhase::recording; });
  park_recording();
  answer_json("control",
              {{"session", started.session}, {"version", status().version}, {"action", "stop"}});
  // Read after the stop has been answered, so a later difference could come just from the tray
  // request.
  const auto finishing_version = status().version;
  shell_.choose_tray_item("show");
  shell_.run_pending();
  EXPECT_EQ(status().phase, RecordingPhase::finishing);
  EXPECT_EQ(status().version, finishing_version) << "no pause is sent while finishing";
  EXPECT_FALSE(panel().state.visible);
  release_recording();
  pump_until([&] { return panel().state.visible; });
  EXPECT_EQ(status().phase, RecordingPhase::saved);
  // Session 0 means that no hidden capture is left, so later show requests have nothing to wait
  // for.
  EXPECT_EQ(app().hidden_capture.session.load(), 0u);
}

TEST_F(PanelReturnTest, TrayShowWithoutHiddenCaptureShowsAtOnce) {
  panel().state.visible = false;
  panel().state.minimized = true;
  shell_.click_tray();
  shell_.run_pending();
  EXPECT_EQ(panel().operations, (Strings{"unminimize", "show", "set_focus"}));
  // The version is still 0, as in a fresh recorder: showing the panel sent it no command.
  EXPECT_EQ(status().version, 0u);
}

TEST_F(PanelReturnTest, ClosingWhilePausedStopsOnceAndEndsAfterTheSave) {
  // With the window excluded from capture the panel need not be hidden, so no watcher starts for
  // the recording itself.
  engine_double().excluded_from_capture = true;
  const auto started = start_recording();
  answer_json("control",
              {{"session", started.session}, {"version", status().version}, {"action", "pause"}});
  const auto paused_version = status().version;
  park_recording();  // the recording cannot end before the stop is counted
  ASSERT_TRUE(panel().close().ok());
  shell_.run_pending();
  // Closing during a recording asks for a stop first; ending at once would lose the file.
  EXPECT_FALSE(shell_.ended);
  EXPECT_EQ(status().version, paused_version + 1) << "one stop";
  EXPECT_EQ(status().phase, RecordingPhase::finishing);
  release_recording();
  pump_until([&] { return shell_.ended; });
  EXPECT_EQ(status().phase, RecordingPhase::saved);
  EXPECT_TRUE(std::filesystem::exists(*status().last));
  // One watcher over the whole test: the one that waits for the save before ending the program.
  EXPECT_EQ(watcher_threads_started(), 1);
}

// An exit that waits for a recording is called off when that recording fails, so that the user
// gets to see the error.
TEST_F(PanelReturnTest, TrayExitDuringARecordingThatFailsKeepsTheProgram) {
  engine_double().excluded_from_capture = true;
  engine_double().recording.result = hresult::E_FAIL;
  start_recording();
  ASSERT_TRUE(answer_json("widget_mode", {{"enabled", true}}).is_null());
  // Hidden by hand, so that a visible panel further down can come just from the exit being called
  // off.
  panel().state.visible = false;
  shell_.choose_tray_item("exit");
  // Waits for both conditions, because the failure is set by the recording and the show arrives
  // through the main queue.
  pump_until([&] { return status().phase == RecordingPhase::failed && panel().state.visible; });
  shell_.run_pending();
  EXPECT_FALSE(shell_.ended);
  EXPECT_FALSE(app().widget->quitting.load());
  EXPECT_TRUE(app().widget->active.load()) << "still the widget bar";
  EXPECT_TRUE(last_operations_show());
}

// Closing has another meaning in widget mode: the window goes to the tray and its position is
// saved, while the recording is neither stopped nor waited for.
TEST_F(PanelReturnTest, ClosingTheWidgetHidesToTheTrayAndTheRecordingGoesOn) {
  engine_double().excluded_from_capture = true;
  start_recording();
  ASSERT_TRUE(answer_json("widget_mode", {{"enabled", true}}).is_null());
  ASSERT_TRUE(panel().close().ok());
  shell_.run_pending();
  EXPECT_FALSE(shell_.ended);
  EXPECT_FALSE(panel().state.visible);
  EXPECT_TRUE(is_busy(status().phase));
  EXPECT_TRUE(std::filesystem::exists(app().widget->position_file));
}

TEST_F(PanelReturnTest, TrayExitInWidgetModeSavesThePositionAndEnds) {
  ASSERT_TRUE(answer_json("widget_mode", {{"enabled", true}}).is_null());
  // A negative x is valid, as on a monitor to the left of the primary one, and must reach the file
  // with its sign.
  ASSERT_TRUE(panel().set_outer_position({-640, 300}).ok());
  shell_.choose_tray_item("exit");
  shell_.run_pending();
  shell_.run_pending();
  EXPECT_TRUE(shell_.ended);
  EXPECT_EQ(read_file(app().widget->position_file), "-640 300\n");
}

TEST_F(PanelReturnTest, TrayMenuAndSecondLaunchWithoutCaptureShowThePanel) {
  ASSERT_TRUE(shell_.tray.has_value());
  EXPECT_EQ(shell_.tray->tooltip, "Pelmora");
  ASSERT_EQ(shell_.tray->menu.size(), 2u);
  EXPECT_EQ(shell_.tray->menu[0].id, "show");
  EXPECT_EQ(shell_.tray->menu[0].text, "Pelmora 열기");
  EXPECT_EQ(shell_.tray->menu[1].id, "exit");
  EXPECT_EQ(shell_.tray->menu[1].text, "프로그램 종료");

  panel().state.visible = false;
  shell_.launch_again({"a", "b"}, "/tmp");
  shell_.run_pending();
  EXPECT_TRUE(panel().state.visible);
  // An id that is not in the menu must not fall through to the exit branch.
  shell_.choose_tray_item("unknown");
  shell_.run_pending();
  EXPECT_FALSE(shell_.ended);
}

}  // namespace
