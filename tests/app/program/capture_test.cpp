// Starting and controlling captures around the panel: the order of hiding, flushing, the
// border and the start; the hidden-capture round trip; the border requests.
#include "capture_commands.h"
#include "program_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Each test here begins with the program already running, because SetUp() starts it. A test that
// compares an order calls take_order() once beforehand and drops the result, so that steps logged
// earlier do not count.
class CaptureTest : public ProgramTest {
 protected:
  void SetUp() override { start_program(); }
};

TEST_F(CaptureTest, StartHidesFlushesHidesBorderThenStarts) {
  take_order();
  const auto started = start_recording();
  // The list is compared as a whole, so a missing, extra or swapped step fails. Each hide is
  // followed by a flush of its own, and both pairs come before the recording starts, so neither
  // the panel nor the border can still be on screen in the first frame.
  EXPECT_EQ(take_order(),
            (Strings{"hide", "flush", "border hidden", "flush", "recording started"}));
  EXPECT_FALSE(panel().state.visible);
  // The start leaves its own session number here. It names the capture whose end brings the panel
  // back, and 0 means that no capture is waiting for that.
  EXPECT_EQ(app().hidden_capture.session.load(), started.session);
  EXPECT_EQ(watcher_threads_started(), 1);
}

TEST_F(CaptureTest, StartLeavesAnExcludedPanelVisible) {
  engine_double().excluded_from_capture = true;
  // A planted value. If a start with an excluded panel stored its own session or cleared the field
  // to 0, the check for 77 below would fail.
  app().hidden_capture.session = 77;
  take_order();
  start_recording();
  EXPECT_EQ(take_order(), (Strings{"border hidden", "flush", "recording started"}));
  EXPECT_TRUE(panel().state.visible);
  EXPECT_EQ(app().hidden_capture.session.load(), 77u);
  EXPECT_EQ(watcher_threads_started(), 0);
}

TEST_F(CaptureTest, PanelWithoutNativeHandleCountsAsShownInCaptures) {
  engine_double().excluded_from_capture = true;
  // Exclusion is asked about a native window. Without a handle the double's "excluded" cannot
  // count, and the panel has to be hidden.
  panel().state.native_handle.reset();
  EXPECT_EQ(answer_json("panel_hidden_required"), true);
  // The number itself does not matter, since the double ignores the handle it is given.
  panel().state.native_handle = 0x4a00001;
  EXPECT_EQ(answer_json("panel_hidden_required"), false);
}

TEST_F(CaptureTest, FailedStartShowsPanelAndBorderAgain) {
  take_order();
  // The relative folder is refused only after the panel and the border are hidden, so the failure
  // has to undo both. The expected order undoes them in reverse, border first and then panel, with
  // no "recording started" between.
  const auto answer = call("start", start_args(0, "relative/folder"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "저장 폴더의 전체 경로를 입력하세요.");
  EXPECT_EQ(take_order(),
            (Strings{"hide", "flush", "border hidden", "flush", "border shown", "show"}));
  EXPECT_TRUE(panel().state.visible);
  EXPECT_EQ(app().hidden_capture.session.load(), 0u);
}

TEST_F(CaptureTest, StaleStartTouchesNothing) {
  take_order();
  // A freshly started program accepts version 0, as the other tests show, so 5 is out of date. The
  // answer is the current status and not an error, and no window or border step is taken.
  const auto answer = answer_json("start", start_args(5, videos_.path().string()));
  EXPECT_EQ(answer["phase"], "idle");
  EXPECT_TRUE(take_order().empty());
}

TEST_F(CaptureTest, RefusedHideStartsNothing) {
  // The refusal's text becomes the answer of the start, and the phase stays idle.
  panel().refuse("hide", "the window cannot be hidden");
  const auto answer = call("start", start_args(0, videos_.path().string()));
  EXPECT_EQ(answer.text, "the window cannot be hidden");
  EXPECT_EQ(status().phase, RecordingPhase::idle);
}

TEST_F(CaptureTest, HiddenCaptureRoundTripShowsPanelWhenItEnds) {
  const auto started = start_recording();
  pump_until([&] { return status().phase == RecordingPhase::recording; });
  pump_until([&] { return sleeps_of(std::chrono::milliseconds(100)) > 0; });
  // Drops the hide made by the start, so that the list checked at the end holds only the panel's
  // return.
  panel().operations.clear();
  const auto stopped = answer_json(
      "control", {{"session", started.session}, {"version", status().version}, {"action", "stop"}});
  EXPECT_EQ(stopped["phase"], "finishing");
  // No wait stands between this and the next check, so the recording must already be saved when
  // the panel becomes visible.
  pump_until([&] { return panel().state.visible; });
  EXPECT_EQ(status().phase, RecordingPhase::saved);
  // A plain show: the user did not ask for the panel, so it neither grabs focus nor unminimizes.
  EXPECT_EQ(panel().operations, (Strings{"show"}));
  EXPECT_EQ(app().hidden_capture.session.load(), 0u);
}

TEST_F(CaptureTest, ResumeOfTheHiddenCaptureHidesThePanelFirst) {
  const auto started = start_recording();
  pump_until([&] { return status().phase == RecordingPhase::recording; });
  shell_.click_tray();  // pauses, then shows once the pause is taken
  pump_until([&] { return panel().state.visible; });
  ASSERT_EQ(status().phase, RecordingPhase::paused);

  // Other actions and other spellings hide nothing.
  for (const char* action : {"Resume", "pause"}) {
    // The version is read anew for each action below, because the tray click and the pause have
    // already moved the status on.
    panel().operations.clear();
    answer_json("control",
                {{"session", started.session}, {"version", status().version}, {"action", action}});
    EXPECT_TRUE(panel().operations.empty()) << action;
  }
  // Empties the log, so the resume is seen alone. It hides and flushes, but starts no second
  // recording.
  take_order();
  const auto resumed = answer_json(
      "control",
      {{"session", started.session}, {"version", status().version}, {"action", "resume"}});
  EXPECT_EQ(resumed["phase"], "recording");
  EXPECT_EQ(take_order(), (Strings{"hide", "flush"}));
}

TEST_F(CaptureTest, LateRestoreOfAnEarlierCaptureLeavesTheNewOneAlone) {
  app().hidden_capture.session = 9;
  // Session 8 is not the one stored, so the call must neither clear the 9 nor show the panel. Only
  // the matching call below does both.
  restore_after_hidden_capture(app(), 8);
  EXPECT_EQ(app().hidden_capture.session.load(), 9u);
  panel().state.visible = false;
  restore_after_hidden_capture(app(), 9);
  EXPECT_EQ(app().hidden_capture.session.load(), 0u);
  EXPECT_TRUE(panel().state.visible);
}

TEST_F(CaptureTest, BorderRequestsPlaceTheOverlayInVirtualScreenPixels) {
  nlohmann::json left_monitor = monitor_arg();
  left_monitor["left"] = -1920;
  // The region is relative to its monitor: -1920 + 10 gives x = -1910. The odd size of 3 by 3 is
  // cut to the even size of 2 by 2.
  answer_json("border",
              {{"target", left_monitor}, {"region", region_arg(10, 20, 3, 3)}, {"generation", 4}});
  // Without a region, and below without a target as well, the request still reaches the overlay,
  // but with width and height 0.
  answer_json("border", {{"target", monitor_arg()}, {"generation", 5}});
  answer_json("border", {{"generation", 6}});
  // The overlay calls have to run before the lock is taken, because show_region_border() takes the
  // same mutex and would wait forever.
  shell_.run_pending();
  std::lock_guard lock(engine_double().lock);
  const auto& borders = engine_double().borders;
  ASSERT_EQ(borders.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>({borders[0].x, borders[0].y, borders[0].width, borders[0].height}),
            std::vector<int32_t>({-1910, 20, 2, 2}));
  EXPECT_TRUE(borders[0].editable);
  EXPECT_EQ(borders[0].id, 4u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(borders[i].width, 0);
    EXPECT_EQ(borders[i].height, 0);
  }
}

TEST_F(CaptureTest, BorderOutsideItsMonitorIsRefusedAndBusyBorderIsLocked) {
  // The region starts at column 1919, the last of a monitor 1920 pixels wide, and is 2 wide, so it
  // ends at 1921, one pixel outside.
  const auto refused =
      call("border",
           {{"target", monitor_arg()}, {"region", region_arg(1919, 0, 2, 2)}, {"generation", 1}});
  EXPECT_EQ(refused.text, "모니터 안에 가로·세로 2px 이상의 영역을 지정하세요.");
  start_recording();
  answer_json("border", {{"target", monitor_arg()}, {"region", region_arg()}, {"generation", 2}});
  shell_.run_pending();
  std::lock_guard lock(engine_double().lock);
  // One entry proves that the refused request never reached the overlay.
  ASSERT_EQ(engine_double().borders.size(), 1u);
  EXPECT_FALSE(engine_double().borders[0].editable);
}

TEST_F(CaptureTest, RestoreStoppedPanelLeavesWidgetModeAndFocuses) {
  const auto started = start_recording();
  pump_until([&] { return status().phase == RecordingPhase::recording; });
  // Keeps the recording from polling its control again, so the stop cannot complete and the "still
  // finishing" check does not depend on timing.
  hold_recording();
  answer_json("control",
              {{"session", started.session}, {"version", status().version}, {"action", "stop"}});
  EXPECT_EQ(answer_json("restore_stopped_panel", {{"session", started.session}}), false)
      << "still finishing";
  release_recording();
  wait_until_not_busy();
  // The hidden capture's own return of the panel comes first.
  pump_until([&] { return app().hidden_capture.session.load() == 0; });
  ASSERT_TRUE(answer_json("widget_mode", {{"enabled", true}}).is_null());
  panel().state.minimized = true;
  panel().operations.clear();
  // A session other than the stopped one is answered false and must leave the panel alone. The
  // first operation checked below is therefore the unminimize of the matching call.
  EXPECT_EQ(answer_json("restore_stopped_panel", {{"session", started.session + 1}}), false);
  EXPECT_EQ(answer_json("restore_stopped_panel", {{"session", started.session}}), true);
  EXPECT_FALSE(app().widget->active.load());
  EXPECT_TRUE(panel().state.decorated);
  // Only the first and the last two operations are fixed. What leaving widget mode does between
  // them is left open.
  EXPECT_EQ(panel().operations.front(), "unminimize");
  EXPECT_EQ(Strings(panel().operations.end() - 2, panel().operations.end()),
            (Strings{"show", "set_focus"}));
}

TEST_F(CaptureTest, PinSetsAlwaysOnTopOrAnswersTheRefusal) {
  answer_json("pin", {{"value", true}});
  EXPECT_TRUE(panel().state.always_on_top);
  panel().refuse("set_always_on_top", "no window manager");
  EXPECT_EQ(call("pin", {{"value", false}}).text, "no window manager");
}

}  // namespace
