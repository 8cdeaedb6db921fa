// The region selector on a private X server, driven through XTest like a user would.
// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <glib.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// A root rectangle as 0xRRGGBB pixels, row by row. With PELMORA_SCREENSHOTS set, it is also
// written there as a picture.
std::vector<uint32_t> grab(Display* d, int x, int y, unsigned width, unsigned height,
                           const char* name) {
  std::vector<uint32_t> pixels;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned column = 0; column < width; ++column) {
      const auto p = static_cast<uint32_t>(
          XGetPixel(image, static_cast<int>(column), static_cast<int>(row)) & 0xFFFFFF);
      pixels.push_back(p);
      const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                           static_cast<char>(p)};
      ppm.append(rgb, 3);
    }
  }
  XDestroyImage(image);
  if (const char* folder = std::getenv("PELMORA_SCREENSHOTS")) {
    std::ofstream(std::string(folder) + "/" + name + ".ppm", std::ios::binary) << ppm;
  }
  return pixels;
}

int channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// A region taken earlier keeps its border with its badges; at the monitor's top they sit inside
// the region, under where the selector's hint would go. Under the veil the badge must show
// darkened and nothing else, the hint clear of it.
TEST_F(RegionSelectorX11, TheHintKeepsOffTheBadgesOfTheEarlierRegion) {
  Display* d = driver_->display();
  const int width = DisplayWidth(d, DefaultScreen(d));
  const int height = DisplayHeight(d, DefaultScreen(d));
  show_region_border(0, 0, width, height, 1, 9);
  const auto pump = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  // The size badge (24 px high, 128 wide, 3 below the top) painted with its text.
  ASSERT_TRUE(eventually([&] { return driver_->pixel(120, 6) == 0x183D32; }, pump));
  pump();
  const std::vector<uint32_t> badge = grab(d, 0, 3, 128, 24, "badge-before");

  SelectedRegion out{};
  auto result = std::async(std::launch::async,
                           [&] { return run_region_selector(0, 0, width, height, &out); });
  wait_until_ready();
  ASSERT_TRUE(eventually([&] { return driver_->pixel(120, 6) != 0x183D32; }, pump));
  pump();
  const std::vector<uint32_t> veiled = grab(d, 0, 3, 128, 24, "badge-under-veil");
  const std::vector<uint32_t> corner = grab(d, 0, 0, 480, 80, "selector-corner");
  driver_->key(XK_Escape);
  EXPECT_EQ(finish(result), 0);
  show_region_border(0, 0, 0, 0, 0, 0);
  pump();

  // 255 - 115 of every channel stays under the veil.
  ASSERT_EQ(veiled.size(), badge.size());
  int covered = 0;
  for (size_t i = 0; i < badge.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(channel(veiled[i], shift) - channel(badge[i], shift) * 140 / 255) > 3) {
        ++covered;
        break;
      }
    }
  }
  EXPECT_EQ(covered, 0) << "pixels of the badge drawn over";
  int lit = 0;  // the hint's text, in the corner below the badge
  for (size_t i = 30 * 480; i < corner.size(); ++i) lit += channel(corner[i], 8) > 60 ? 1 : 0;
  EXPECT_GT(lit, 40) << "no hint shown";
}

TEST(RegionSelector, NoWindowForAnEmptyMonitorRectangle) {
  SelectedRegion out{-7, -7, -7, -7};
  EXPECT_EQ(run_region_selector(0, 0, 0, 600, &out), -1);
  EXPECT_EQ(run_region_selector(0, 0, 800, -1, &out), -1);
  EXPECT_TRUE(out == (SelectedRegion{-7, -7, -7, -7}));
}

}  // namespace
