// The region selector on a private X server, driven through XTest like a user would.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "private_x_server.h"
#include "recorder/native/engine.h"

namespace {

// The monitor the tests hand in; deliberately not at the origin.
constexpr int kLeft = 100;
constexpr int kTop = 80;
constexpr int kWidth = 800;
constexpr int kHeight = 600;

bool operator==(const SelectedRegion& a, const SelectedRegion& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class RegionSelectorX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(private_x_server().empty()) << "the private X server did not start";
    driver_ = std::make_unique<XDriver>();
  }

  std::future<int32_t> start(SelectedRegion* out) {
    return std::async(std::launch::async,
                      [out] { return run_region_selector(kLeft, kTop, kWidth, kHeight, out); });
  }

  // The selector is up and holds the keyboard, so input reaches it from now on.
  void wait_until_ready() {
    ASSERT_TRUE(eventually([&] { return driver_->viewable_window("Pelmora.Select").has_value(); }));
    ASSERT_TRUE(eventually([&] { return keyboard_taken(); }));
  }

  bool keyboard_taken() {
    Display* d = driver_->display();
    const int result =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    return result == AlreadyGrabbed;
  }

  // Ends a selector that did not end by itself, so that a failure cannot hang the run.
  int32_t finish(std::future<int32_t>& result) {
    if (result.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
      ADD_FAILURE() << "the selector did not return";
      driver_->key(XK_Escape);
      if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "the selector ignores Escape; giving up\n");
        std::_Exit(1);
      }
    }
    return result.get();
  }

  void at(int x, int y) { driver_->move(kLeft + x, kTop + y); }

  std::unique_ptr<XDriver> driver_;
};

TEST_F(RegionSelectorX11, ADragSelectsARegionRelativeToTheMonitor) {
  SelectedRegion out{-1, -1, -1, -1};
  auto result = start(&out);
  wait_until_ready();

  // A click without moving selects nothing and leaves the selector open.
  at(40, 40);
  driver_->press();
  driver_->release();
  at(100, 50);
  driver_->press();
  at(200, 100);
  at(301, 150);
  driver_->release();

  EXPECT_EQ(finish(result), 1);
  EXPECT_TRUE(out == (SelectedRegion{100, 50, 200, 100}))
      << out.x << "," << out.y << " " << out.width << "x" << out.height;
  EXPECT_FALSE(driver_->viewable_window("Pelmora.Select"));
  EXPECT_TRUE(driver_->windows_of_class("Pelmora.Select").empty());
}

TEST_F(RegionSelectorX11, ADragPastTheMonitorEdgeEndsThere) {
  SelectedRegion out{-1, -1, -1, -1};
  auto result = start(&out);
  wait_until_ready();
  at(500, 401);
  driver_->press();
  at(kWidth + 60, kHeight + 40);  // off the monitor, still captured
  driver_->release();
  EXPECT_EQ(finish(result), 1);
  EXPECT_TRUE(out == (SelectedRegion{500, 401, 300, 198}))
      << out.x << "," << out.y << " " << out.width << "x" << out.height;
}

TEST_F(RegionSelectorX11, EscapeDuringADragCancelsAndLeavesOutUntouched) {
  SelectedRegion out{-7, -7, -7, -7};
  auto result = start(&out);
  wait_until_ready();
  at(100, 100);
  driver_->press();
  at(300, 250);
  driver_->key(XK_Escape);
  EXPECT_EQ(finish(result), 0);
  driver_->release();
  EXPECT_TRUE(out == (SelectedRegion{-7, -7, -7, -7}));
  EXPECT_TRUE(driver_->windows_of_class("Pelmora.Select").empty());
}

TEST_F(RegionSelectorX11, EscapeWorksOnceAnotherProgramLetsTheKeyboardGo) {
  Display* d = driver_->display();
  ASSERT_EQ(
      XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime),
      GrabSuccess);
  XSync(d, False);
  SelectedRegion out{-7, -7, -7, -7};
  auto result = start(&out);
  ASSERT_TRUE(eventually([&] { return driver_->viewable_window("Pelmora.Select").has_value(); }));
  XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(eventually([&] { return keyboard_taken(); }));
  driver_->key(XK_Escape);
  EXPECT_EQ(finish(result), 0);
}

TEST_F(RegionSelectorX11, TheVeilDarkensTheScreenInsteadOfHidingIt) {
  // A known colour under the monitor; without a compositor the veil must show it darkened.
  Display* d = driver_->display();
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0xC86432;  // (200, 100, 50)
  const Window below =
      XCreateWindow(d, DefaultRootWindow(d), kLeft, kTop, kWidth, kHeight, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, below);
  XSync(d, False);
  ASSERT_TRUE(eventually([&] { return driver_->pixel(kLeft + 400, kTop + 300) == 0xC86432; }));

  SelectedRegion out{};
  auto result = start(&out);
  wait_until_ready();
  // 255 - 115 of every channel stays: (110, 55, 27), give or take rounding.
  auto near = [](uint32_t got, uint32_t want) {
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((got >> shift) & 0xFF);
      const int b = static_cast<int>((want >> shift) & 0xFF);
      if (std::abs(a - b) > 2) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually([&] { return near(driver_->pixel(kLeft + 400, kTop + 300), 0x6E371B); }))
      << std::hex << driver_->pixel(kLeft + 400, kTop + 300);
  driver_->key(XK_Escape);
  EXPECT_EQ(finish(result), 0);
  XDestroyWindow(d, below);
  XSync(d, False);
}

TEST(RegionSelector, NoWindowForAnEmptyMonitorRectangle) {
  SelectedRegion out{-7, -7, -7, -7};
  EXPECT_EQ(run_region_selector(0, 0, 0, 600, &out), -1);
  EXPECT_EQ(run_region_selector(0, 0, 800, -1, &out), -1);
  EXPECT_TRUE(out == (SelectedRegion{-7, -7, -7, -7}));
}

}  // namespace
