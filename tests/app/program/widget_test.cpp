// Widget mode in and out with positions and scales, the position file, and fitting the
// panel's height.
#include "program_fixture.h"
#include "widget_mode.h"

namespace {

using Strings = std::vector<std::string>;
using platform::Position;
using platform::Size;

// Checks the widget_mode, hide_widget and fit_panel_height commands against worked pixel values in
// the fake panel's state. Entering widget mode stores the panel's geometry in saved_geometry, and
// leaving gives it back and writes the bar's position to a file that the next entry reads. The
// tests follow that round trip and then break it at single steps, where the program must stay
// wholly in one mode. Both fixtures start the program first and then overwrite monitors and scale,
// so each test states only what differs.
class WidgetTest : public ProgramTest {
 protected:
  void SetUp() override {
    start_program();
    // Two monitors: the primary at the origin at 150 %, one to its right at 100 %.
    shell_.monitors = {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5},
                       {"B", {1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 1.0}};
    // Equal to the scale of monitor A, on which the panel stands. The 244 by 44 bar becomes 366 by
    // 66 through it.
    panel().state.scale = 1.5;
  }

  // An ASSERT that fails here leaves only this helper, and the calling test runs on. Tests that
  // expect a refusal use call() directly.
  void widget(bool enabled) {
    const auto answer = call("widget_mode", {{"enabled", enabled}});
    ASSERT_TRUE(answer.ok) << answer.text;
  }
};

TEST_F(WidgetTest, EnteringWithoutPositionFileOpensWhereThePanelWas) {
  // So near the corner that the bar would reach 2166 by 1066. It is pushed back to 1554, 974,
  // measured against the work area's bottom of 1040 and not the monitor's 1080.
  panel().state.position = {1800, 1000};
  widget(true);
  EXPECT_TRUE(app().widget->active.load());
  EXPECT_FALSE(panel().state.decorated);
  EXPECT_FALSE(panel().state.resizable);
  // The bar is 244 logical pixels wide, less than the panel's minimum of 400, so the minimum has
  // to go while the bar is shown.
  EXPECT_FALSE(panel().state.min_size.has_value());
  EXPECT_EQ(panel().state.inner, (Size{366, 66}));  // 244 by 44 at 150 %
  EXPECT_EQ(panel().state.position, (Position{1920 - 366, 1040 - 66}));
  // Holds the position from before the push into the work area, so that leaving can put the panel
  // back exactly.
  EXPECT_EQ(app().widget->saved_geometry, (WindowGeometry{1800, 1000, 480, 500}));
}

TEST_F(WidgetTest, EnteringTwiceKeepsThePanelsGeometry) {
  widget(true);
  // The window is already the bar here. Saving again would replace the panel's 480 by 500 with the
  // bar's size, and leaving could no longer restore the panel.
  widget(true);
  EXPECT_EQ(app().widget->saved_geometry, (WindowGeometry{100, 100, 480, 500}));
}

TEST_F(WidgetTest, LeavingRestoresThePanelAndWritesTheBarsPosition) {
  widget(true);
  // A point on monitor B with room for the whole bar, so the next entry can use it unchanged.
  ASSERT_TRUE(panel().set_outer_position({2000, 500}).ok());
  widget(false);
  EXPECT_FALSE(app().widget->active.load());
  EXPECT_EQ(read_file(app().widget->position_file), "2000 500\n");
  EXPECT_TRUE(panel().state.decorated);
  EXPECT_TRUE(panel().state.resizable);
  EXPECT_EQ(panel().state.min_size, (platform::LogicalSize{400, 1}));
  EXPECT_EQ(panel().state.inner, (Size{480, 500}));
  EXPECT_EQ(panel().state.position, (Position{100, 100}));

  // The next entry opens the bar where it was left.
  widget(true);
  EXPECT_EQ(panel().state.position, (Position{2000, 500}));
}

TEST_F(WidgetTest, EnteringWhileMaximizedSavesTheRestoredPanel) {
  // A maximized window has two geometries. Saving the current one would bring back a 1920 by 1009
  // panel that is no longer maximized, so the restored one must be saved.
  panel().state.maximized = true;
  panel().state.position = {0, 0};
  panel().state.inner = {1920, 1009};
  panel().state.restored_position = {300, 200};
  panel().state.restored_inner = {480, 600};
  widget(true);
  widget(false);
  EXPECT_FALSE(panel().state.maximized);
  EXPECT_EQ(panel().state.position, (Position{300, 200}));
  EXPECT_EQ(panel().state.inner, (Size{480, 600}));
}

TEST_F(WidgetTest, PositionOnAMissingMonitorGoesToThePrimaryWorkArea) {
  // Monitor B ends at x 3200, so no monitor holds this point. Each axis is then limited on its
  // own: 5000 becomes 1554 and -300 becomes 0.
  write_file(app().widget->position_file, "5000 -300\n");
  widget(true);
  EXPECT_EQ(panel().state.position, (Position{1920 - 366, 0}));
}

TEST_F(WidgetTest, BarLargerThanTheWorkAreaSitsAtItsTopLeft) {
  // The 366 by 66 bar exceeds 300 by 50 both ways. Fitting its right edge would put x at 10 + 300
  // - 366 = -56, so the left and top edges must win.
  shell_.monitors = {{"A", {0, 0, 300, 50}, {10, 5, 300, 50}, 1.5}};
  panel().state.position = {50, 20};
  widget(true);
  EXPECT_EQ(panel().state.position, (Position{10, 5}));
}

TEST_F(WidgetTest, FailedEntryUndoesItsSteps) {
  panel().state.scale = 1.0;
  panel().refuse("set_inner_size", "the window manager refused");
  const auto answer = call("widget_mode", {{"enabled", true}});
  EXPECT_EQ(answer.text, "the window manager refused");
  // A half-undone entry would leave a panel without frame or minimum size while the flag says that
  // it is no bar.
  EXPECT_FALSE(app().widget->active.load());
  EXPECT_TRUE(panel().state.decorated);
  EXPECT_TRUE(panel().state.resizable);
  EXPECT_EQ(panel().state.min_size, (platform::LogicalSize{400, 1}));
  EXPECT_EQ(panel().state.position, (Position{100, 100}));
}

TEST_F(WidgetTest, FailedExitKeepsTheBar) {
  widget(true);
  const Position bar = panel().state.position;
  // Refuses a step of restoring the panel, so whatever exit had already changed must be turned
  // back into the bar.
  panel().refuse("set_min_size", "the window manager refused");
  const auto answer = call("widget_mode", {{"enabled", false}});
  EXPECT_EQ(answer.text, "the window manager refused");
  EXPECT_TRUE(app().widget->active.load());
  EXPECT_FALSE(panel().state.decorated);
  EXPECT_FALSE(panel().state.resizable);
  EXPECT_EQ(panel().state.position, bar);
}

TEST_F(WidgetTest, FailedPositionSaveLeavesWidgetModeOn) {
  widget(true);
  // Without its folder the file can't be created, which the system reports as error 2, no such
  // file or directory.
  std::filesystem::remove_all(app().widget->position_file.parent_path());
  const auto answer = call("widget_mode", {{"enabled", false}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("(os error 2) at path \""), std::string::npos) << answer.text;
  EXPECT_TRUE(app().widget->active.load());
  EXPECT_FALSE(panel().state.decorated);
  // Hiding saves the position too, and a failed save must stop it before the bar disappears.
  const auto hidden = call("hide_widget");
  EXPECT_FALSE(hidden.ok);
  EXPECT_TRUE(panel().state.visible) << "the bar stays visible";
}

TEST_F(WidgetTest, HideWidgetHidesOnlyTheBar) {
  // Outside widget mode the command succeeds but changes nothing, so a stray call can't hide the
  // panel.
  answer_json("hide_widget");
  EXPECT_TRUE(panel().state.visible);
  widget(true);
  answer_json("hide_widget");
  EXPECT_FALSE(panel().state.visible);
  EXPECT_TRUE(std::filesystem::exists(app().widget->position_file));
}

TEST(WidgetPositionFile, ReadsTwoDecimalNumbers) {
  struct Case {
    std::string bytes;
    std::optional<Position> expected;
  };
  const std::vector<Case> cases = {
      {"-640 300\n", Position{-640, 300}},
      {"  12\t-7 extra words\n", Position{12, -7}},
      {"+5\u00a06", Position{5, 6}},
      {"-2147483648 2147483647", Position{INT32_MIN, INT32_MAX}},
      {"12", std::nullopt},
      {"12 3a", std::nullopt},
      {"12 -", std::nullopt},
      {"2147483648 0", std::nullopt},
      {"1 2 \xff", std::nullopt},
      {"", std::nullopt},
  };
  TempDir folder;
  for (const auto& c : cases) {
    write_file(folder / "widget-position", c.bytes);
    EXPECT_EQ(load_widget_position(folder / "widget-position"), c.expected) << c.bytes;
  }
  EXPECT_EQ(load_widget_position(folder / "missing"), std::nullopt);
}

// At 125 % the least height of 400 logical pixels is 500 physical ones, and the 31 pixel title bar
// leaves 1040 - 31 = 1009 for the content.
class FitPanelHeightTest : public ProgramTest {
 protected:
  void SetUp() override {
    start_program();
    shell_.monitors = {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25}};
    panel().state.scale = 1.25;
    panel().state.frame_top = 31;
    panel().state.position = {100, 100};
    panel().state.inner = {600, 625};
  }
};

TEST_F(FitPanelHeightTest, KeepsAtLeast400LogicalAndWithinTheWorkArea) {
  answer_json("fit_panel_height", {{"height", 100}});
  EXPECT_EQ(panel().state.inner, (Size{600, 500}));
  EXPECT_EQ(panel().state.position, (Position{100, 100}));

  answer_json("fit_panel_height", {{"height", 2000}});
  // The 2000 asked for is cut to 1009. At y 100 the frame would then end at 1140, so the panel
  // also moves up to 0.
  EXPECT_EQ(panel().state.inner, (Size{600, 1009}));
  EXPECT_EQ(panel().state.position, (Position{100, 0}));
  EXPECT_EQ(panel().state.position.y + 31 + 1009, 1040);

  panel().state.position = {100, -50};  // above the work area: moved down to it
  answer_json("fit_panel_height", {{"height", 700}});
  EXPECT_EQ(panel().state.position, (Position{100, 0}));
  // Lies between 500 and 1009 and is taken as it is: the requested height is in physical pixels
  // and is not multiplied by 1.25.
  EXPECT_EQ(panel().state.inner.height, 700u);
}

// Nor does any part of the panel, frame included, reach past the work area's sides: it moves in by
// the least that keeps it whole, and stays where it stands when it fits.
TEST_F(FitPanelHeightTest, KeepsThePanelWholeBetweenTheWorkAreasSides) {
  panel().state.frame_side = 1;  // the outer width is 602
  struct Case {
    Position at;
    Position expected;
  };
  // The largest x is 1920 - 602 = 1318. The outer height is 31 + 700 + 1 = 732, so the largest y
  // is 1040 - 732 = 308.
  const Case cases[] = {
      {{1318, 100}, {1318, 100}},  // its right edge on the work area's
      {{1380, 100}, {1318, 100}},  // past the right edge: in by 62
      {{1900, 300}, {1318, 300}},  // mostly off the screen
      {{-40, 100}, {0, 100}},      // past the left edge
      {{1380, 900}, {1318, 308}},  // past the right and the bottom edges
  };
  for (const auto& c : cases) {
    panel().state.position = c.at;
    answer_json("fit_panel_height", {{"height", 700}});
    EXPECT_EQ(panel().state.position, c.expected) << c.at.x << "," << c.at.y;
  }
}

// The last state: a height the page measured while it still had the widget bar's size, arriving
// once the window is the panel again.
TEST_F(FitPanelHeightTest, DoesNothingInWidgetModeMinimizedHiddenOrMeasuredAtAnotherSize) {
  // Each round sets one condition and clears the others, so every one of them has to stop the
  // command by itself.
  for (int state = 0; state < 4; ++state) {
    panel().state.minimized = state == 0;
    panel().state.visible = state != 1;
    app().widget->active = state == 2;
    // The bar's 244 by 44 at 125 %, while the window itself still has the panel's size.
    if (state == 3) panel().state.page_size = Size{305, 55};
    panel().operations.clear();
    answer_json("fit_panel_height", {{"height", 900}});
    // Looks at the operations and not at the size, so that even a resize to the present size would
    // be noticed.
    EXPECT_TRUE(panel().operations.empty()) << state;
  }
}

TEST_F(FitPanelHeightTest, AnswersTheShellsRefusal) {
  panel().refuse("inner_size", "no size");
  EXPECT_EQ(call("fit_panel_height", {{"height", 900}}).text, "no size");
}

}  // namespace
