// The region border on a private X server: its shape, its click-through, and what a user's
// drags and clicks report to the program. Its windows are served by the GLib main loop, which
// the tests turn by hand.
// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <glib.h>
// clang-format on

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "area_callbacks.h"
#include "platform/overlay_window.h"
#include "private_x_server.h"
#include "recorder/native/engine.h"

namespace {

// Region (200, 150) 400 x 300 on the 1280 x 800 Xvfb monitor at the origin.
constexpr int L = 200;
constexpr int T = 150;
constexpr int R = 600;
constexpr int B = 450;
constexpr uint32_t kId = 41;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool in_shape(Display* d, Window w, int kind, int x, int y) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, kind, &count, &ordering);
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rects[i];
    inside = inside || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
  }
  if (rects) XFree(rects);
  return inside;
}

int shape_count(Display* d, Window w, int kind) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, kind, &count, &ordering);
  if (rects) XFree(rects);
  return count;
}

class RegionBorderX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(private_x_server().empty()) << "the private X server did not start";
    driver_ = std::make_unique<XDriver>();
    area_calls().clear();
  }

  void TearDown() override {
    if (!driver_) return;
    driver_->release();
    show_region_border(0, 0, 0, 0, 0, 0);
    pump();
    if (below_ != 0) XDestroyWindow(driver_->display(), below_);
    XSync(driver_->display(), False);
  }

  // The border window once it is mapped with the given outer rectangle.
  WindowInfo border_at(int x, int y, int width, int height) {
    std::optional<WindowInfo> found;
    const bool ok = eventually(
        [&] {
          found = driver_->viewable_window("Pelmora.Border");
          return found && found->x == x && found->y == y && found->width == width &&
                 found->height == height;
        },
        pump);
    EXPECT_TRUE(ok) << "border not at " << x << "," << y << " " << width << "x" << height;
    return found.value_or(WindowInfo{});
  }

  std::vector<WindowInfo> badges() {
    std::vector<WindowInfo> viewable;
    for (const WindowInfo& w : driver_->windows_of_class("Pelmora.AreaBadge")) {
      if (w.viewable) viewable.push_back(w);
    }
    return viewable;
  }

  // A plain window under everything that records the presses that reach it.
  void put_window_below() {
    Display* d = driver_->display();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x203040;
    attrs.event_mask = ButtonPressMask;
    below_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1280, 800, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XMapWindow(d, below_);
    XLowerWindow(d, below_);
    XSync(d, False);
  }

  bool below_was_pressed() {
    XSync(driver_->display(), False);
    XEvent event;
    bool pressed = false;
    while (XCheckWindowEvent(driver_->display(), below_, ButtonPressMask, &event)) pressed = true;
    return pressed;
  }

  // Turns the main loop until the border has seen the driver's input.
  bool settle(const std::function<bool()>& done) { return eventually(done, pump); }

  void click(int x, int y) {
    driver_->move(x, y);
    driver_->press();
    driver_->release();
  }

  std::unique_ptr<XDriver> driver_;
  Window below_ = 0;
};

TEST_F(RegionBorderX11, LockedBorderIsAThinFrameOutsideTheRegionThatClicksPassThrough) {
  put_window_below();
  show_region_border(L, T, R - L, B - T, 0, kId);
  const WindowInfo border = border_at(L - 2, T - 2, 404, 304);
  Display* d = driver_->display();

  EXPECT_TRUE(in_shape(d, border.id, ShapeBounding, 0, 0));
  EXPECT_TRUE(in_shape(d, border.id, ShapeBounding, 1, 150));
  EXPECT_FALSE(in_shape(d, border.id, ShapeBounding, 2, 2));  // the region itself
  EXPECT_FALSE(in_shape(d, border.id, ShapeBounding, 200, 150));
  EXPECT_TRUE(in_shape(d, border.id, ShapeBounding, 403, 303));
  EXPECT_EQ(shape_count(d, border.id, ShapeInput), 0);

  click(L - 1, T + 100);  // on the frame
  EXPECT_TRUE(below_was_pressed());
  EXPECT_TRUE(badges().empty());

  // Hiding concerns only an editable border.
  set_region_border_visible(0);
  pump();
  EXPECT_TRUE(driver_->viewable_window("Pelmora.Border").has_value());
  EXPECT_TRUE(area_calls().empty());
}

TEST_F(RegionBorderX11, EditableBorderStraddlesTheEdgeTakesClicksAndShowsBadges) {
  put_window_below();
  show_region_border(L, T, R - L, B - T, 1, kId);
  const WindowInfo border = border_at(L - 3, T - 3, 406, 306);
  Display* d = driver_->display();

  EXPECT_TRUE(in_shape(d, border.id, ShapeBounding, 5, 5));
  EXPECT_FALSE(in_shape(d, border.id, ShapeBounding, 6, 6));
  EXPECT_TRUE(in_shape(d, border.id, ShapeBounding, 400, 300));
  EXPECT_FALSE(in_shape(d, border.id, ShapeBounding, 399, 299));

  click(L + 1, T + 100);  // on the frame, over the region
  EXPECT_FALSE(below_was_pressed());

  std::vector<WindowInfo> shown;
  ASSERT_TRUE(settle([&] {
    shown = badges();
    return shown.size() == 2 && shown[0].width > 1 && shown[1].width > 1;
  }));
  // The size badge on the frame's outer top edge, the close badge at the region's right end.
  const WindowInfo& size_badge = shown[0].width == 128 ? shown[0] : shown[1];
  const WindowInfo& close_badge = shown[0].width == 128 ? shown[1] : shown[0];
  EXPECT_EQ(size_badge.x, L);
  EXPECT_EQ(size_badge.y, T - 3 - 24);
  EXPECT_EQ(size_badge.height, 24);
  EXPECT_EQ(close_badge.x, R - 24);
  EXPECT_EQ(close_badge.y, T - 3 - 24);
  EXPECT_EQ(close_badge.width, 24);
  EXPECT_EQ(driver_->title(size_badge.id), "400 × 300 px");
  EXPECT_EQ(driver_->title(close_badge.id), "영역 선택 해제");
  EXPECT_TRUE(area_calls().empty());

  set_region_border_visible(0);
  ASSERT_TRUE(
      settle([&] { return !driver_->viewable_window("Pelmora.Border") && badges().empty(); }));
  set_region_border_visible(1);
  ASSERT_TRUE(
      settle([&] { return driver_->viewable_window("Pelmora.Border") && badges().size() == 2; }));
}

TEST_F(RegionBorderX11, DraggingAnEdgePreviewsThenSnapsBackAndReportsOnce) {
  show_region_border(L, T, R - L, B - T, 1, kId);
  border_at(L - 3, T - 3, 406, 306);

  // There and back again: nothing to report.
  driver_->move(R + 1, 300);
  driver_->press();
  driver_->move(R + 51, 300);
  border_at(L - 3, T - 3, 456, 306);  // live preview, the badges follow
  driver_->move(R + 1, 300);
  driver_->release();
  border_at(L - 3, T - 3, 406, 306);

  // The right edge 101 px further: an even 500 px, reported relative to the monitor.
  driver_->move(R + 1, 300);
  driver_->press();
  driver_->move(R + 60, 300);
  driver_->move(R + 102, 300);
  driver_->release();
  ASSERT_TRUE(settle([] { return !area_calls().empty(); }));
  EXPECT_EQ(area_calls(), (std::vector<AreaCall>{{AreaCall::Resize, kId, L, T, 500, B - T}}));
  border_at(L - 3, T - 3, 406, 306);  // snapped back until the program answers
}

TEST_F(RegionBorderX11, DraggingTheSizeBadgeMovesTheRegionFlushWithTheMonitorEdge) {
  show_region_border(L, T, R - L, B - T, 1, kId);
  border_at(L - 3, T - 3, 406, 306);
  ASSERT_TRUE(settle([&] { return badges().size() == 2; }));

  driver_->move(L + 50, T - 15);  // on the size badge
  driver_->press();
  driver_->move(L - 120, T - 10);
  driver_->move(5, T - 5);  // the region would leave the monitor on the left
  driver_->release();
  ASSERT_TRUE(settle([] { return !area_calls().empty(); }));
  EXPECT_EQ(area_calls(), (std::vector<AreaCall>{{AreaCall::Resize, kId, 0, T + 10, 400, 300}}));
}

TEST_F(RegionBorderX11, TheCloseBadgeCancelsOnlyWhenReleasedOnIt) {
  show_region_border(L, T, R - L, B - T, 1, kId);
  border_at(L - 3, T - 3, 406, 306);
  ASSERT_TRUE(settle([&] { return badges().size() == 2; }));
  const int cx = R - 12;
  const int cy = T - 3 - 12;

  driver_->move(cx, cy);
  driver_->press();
  driver_->move(cx + 100, cy + 100);
  driver_->release();
  click(cx, cy);
  ASSERT_TRUE(settle([] { return !area_calls().empty(); }));
  EXPECT_EQ(area_calls(), (std::vector<AreaCall>{{AreaCall::Cancel, kId}}));
}

TEST_F(RegionBorderX11, HidingDuringADragSnapsBackAndReportsNothing) {
  show_region_border(L, T, R - L, B - T, 1, kId);
  border_at(L - 3, T - 3, 406, 306);
  driver_->move(L - 1, T - 1);  // the top-left corner
  driver_->press();
  driver_->move(L - 41, T - 31);
  border_at(L - 43, T - 33, 446, 336);
  set_region_border_visible(0);
  driver_->release();
  set_region_border_visible(1);
  border_at(L - 3, T - 3, 406, 306);
  // Whatever follows is still reported, so the drag above really reported nothing.
  click(R - 12, T - 15);
  ASSERT_TRUE(settle([] { return !area_calls().empty(); }));
  EXPECT_EQ(area_calls(), (std::vector<AreaCall>{{AreaCall::Cancel, kId}}));
}

TEST_F(RegionBorderX11, AnEmptySizeRemovesEveryWindow) {
  show_region_border(L, T, R - L, B - T, 1, kId);
  border_at(L - 3, T - 3, 406, 306);
  show_region_border(L, T, 0, B - T, 1, kId);
  ASSERT_TRUE(settle([&] {
    return driver_->windows_of_class("Pelmora.Border").empty() &&
           driver_->windows_of_class("Pelmora.AreaBadge").empty();
  }));
}

TEST_F(RegionBorderX11, DpiComesFromTheDesktopsXftResource) {
  Display* d = driver_->display();
  const std::string resources = "Xft.dpi:\t144\n";
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(d, False);
  const auto high = platform::OverlayDisplay::open();
  XDeleteProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER);
  XSync(d, False);
  const auto plain = platform::OverlayDisplay::open();
  ASSERT_TRUE(high && plain);
  EXPECT_EQ(high->dpi(), 144);
  EXPECT_EQ(plain->dpi(), 96);
}

// The border keeps one connection for the life of the process, so a border on another server
// needs a process of its own: the test runs itself again, alone, with the marker set.
constexpr const char* kChildMarker = "PELMORA_OVERLAY_SECOND_MONITOR_CHILD";

TEST(RegionBorderSecondMonitor, ReportsRelativeToTheMonitorItIsOn) {
  if (std::getenv(kChildMarker) == nullptr) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv(kChildMarker, "1", 1);
      execl("/proc/self/exe", "engine_tests",
            "--gtest_filter=RegionBorderSecondMonitor.ReportsRelativeToTheMonitorItIsOn",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run on the two-monitor server failed (above)";
    return;
  }

  ASSERT_FALSE(private_two_monitor_server().empty()) << "the Xorg dummy server did not start";
  XDriver driver(private_two_monitor_server());
  area_calls().clear();
  // On the second monitor, whose corner is (1920, 100): (180, 200) relative to it.
  show_region_border(2100, 300, 400, 300, 1, kId);
  ASSERT_TRUE(eventually(
      [&] {
        const auto border = driver.viewable_window("Pelmora.Border");
        return border && border->x == 2097 && border->y == 297;
      },
      pump));

  driver.drag(2501, 400, 2602, 400);  // the right edge, 101 px further
  ASSERT_TRUE(eventually([] { return area_calls().size() == 1; }, pump));
  // The size badge, dragged onto the first monitor: the region stops at its own monitor's edge.
  driver.drag(2150, 285, 1500, 285);
  ASSERT_TRUE(eventually([] { return area_calls().size() == 2; }, pump));
  EXPECT_EQ(area_calls(), (std::vector<AreaCall>{{AreaCall::Resize, kId, 180, 200, 500, 300},
                                                 {AreaCall::Resize, kId, 0, 200, 400, 300}}));
  show_region_border(0, 0, 0, 0, 0, 0);
  pump();
}

}  // namespace
