// The screen sources against a real X server of the test's own: a known pattern painted on the
// root must come back byte for byte, clipped where the rectangle leaves the screen, with the
// pointer drawn at its hotspot when asked.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, Status) must not reach gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "private_server.h"
#include "recorder/native/monitor_frames.h"
#include "recorder/native/region_grabber.h"
#include "recording_writer.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// B, G, R of the pattern at (x, y).
uint8_t pattern(int x, int y, int channel) {
  switch (channel) {
    case 0:
      return static_cast<uint8_t>(x);
    case 1:
      return static_cast<uint8_t>(y);
    default:
      return static_cast<uint8_t>(x * 7 + y * 3);
  }
}

struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

// Shared memory refused by the system for real: the calling thread moves into an IPC namespace of
// its own in which no segment may be made (SHMMNI 0, so shmget fails with ENOSPC), and back when
// this goes. The test program is root in its namespaces, so this needs no privilege of its own.
class NoSharedMemory {
 public:
  NoSharedMemory() : home_(open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC)) {
    if (home_ < 0 || unshare(CLONE_NEWIPC) != 0) {
      why_ = std::string("a namespace of its own: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    const int limit = open("/proc/sys/kernel/shmmni", O_WRONLY | O_CLOEXEC);
    if (limit < 0 || write(limit, "0", 1) != 1)
      why_ = std::string("SHMMNI: ") + std::strerror(errno);
    if (limit >= 0) close(limit);
  }
  ~NoSharedMemory() {
    if (entered_) setns(home_, CLONE_NEWIPC);
    if (home_ >= 0) close(home_);
  }
  NoSharedMemory(const NoSharedMemory&) = delete;
  NoSharedMemory& operator=(const NoSharedMemory&) = delete;

  // Empty once shared memory is refused.
  const std::string& why() const { return why_; }

 private:
  int home_;
  bool entered_ = false;
  std::string why_;
};

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.address().empty()) << "no private Xvfb";
    painter_ = XOpenDisplay(server_.address().c_str());
    ASSERT_NE(painter_, nullptr);
    paint_pattern();
    ASSERT_GE(platform::open_display(&display_), 0);
  }

  void TearDown() override {
    display_.reset();
    if (painter_) XCloseDisplay(painter_);
  }

  void paint_pattern() {
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        pixels[y * kWidth + x] = (uint32_t{pattern(x, y, 2)} << 16) |
                                 (uint32_t{pattern(x, y, 1)} << 8) | pattern(x, y, 0);
      }
    }
    const int screen = DefaultScreen(painter_);
    XImage* image =
        XCreateImage(painter_, DefaultVisual(painter_, screen), 24, ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
    XPutImage(painter_, DefaultRootWindow(painter_), DefaultGC(painter_, screen), image, 0, 0, 0, 0,
              kWidth, kHeight);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSync(painter_, False);
  }

  // The frame's pixel at (x, y) of a width-wide frame with rows of width x 4 bytes.
  static Bgr at(const std::vector<uint8_t>& frame, int width, int x, int y) {
    const uint8_t* p = frame.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2]};
  }
  static Bgr expected(int x, int y) {
    return {pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2)};
  }

  std::vector<uint8_t> grab(int left, int top, int width, int height, bool cursor) {
    RegionGrabber grabber(*display_, left, top, width, height);
    const uint8_t* pixels = grabber.grab(cursor);
    return std::vector<uint8_t>(pixels, pixels + static_cast<size_t>(width) * height * 4);
  }

  // The first frame of the whole monitor, without the pointer; empty when none came.
  std::vector<uint8_t> first_monitor_frame() {
    MonitorFrames frames(*display_, display_->monitors()[0].handle, kWidth, kHeight, false);
    frames.start();
    if (!frames.poll(kWidth, kHeight) || !frames.staged()) return {};
    auto log = std::make_shared<WriterLog>();
    log->keep_pixels = true;
    RecordingWriter writer(log);
    frames.deliver(writer, kWidth, kHeight, 0);
    return log->frames.size() == 1 ? log->frames[0].pixels : std::vector<uint8_t>();
  }

  // The pixels of a copy of the rectangle at (left, top) that are not the pattern there (black
  // off the screen).
  static int mismatches(const std::vector<uint8_t>& frame, int left, int top, int width,
                        int height) {
    int count = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool on_screen = left + x < kWidth && top + y < kHeight;
        count +=
            !(at(frame, width, x, y) == (on_screen ? expected(left + x, top + y) : Bgr{0, 0, 0}));
      }
    }
    return count;
  }

  PrivateServer server_{"start_xvfb 640x480x24"};
  ScopedEnv display_env_{"DISPLAY", server_.address()};
  ::Display* painter_ = nullptr;
  std::unique_ptr<platform::Display> display_;
};

TEST_F(X11Capture, WholeMonitorAndRectangleAreByteExact) {
  const auto monitors = display_->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].width, kWidth);
  EXPECT_EQ(monitors[0].height, kHeight);

  const auto whole = first_monitor_frame();
  ASSERT_EQ(whole.size(), size_t{kWidth} * kHeight * 4);
  EXPECT_EQ(mismatches(whole, 0, 0, kWidth, kHeight), 0);
  EXPECT_EQ(mismatches(grab(10, 20, 100, 50, false), 10, 20, 100, 50), 0);
}

TEST_F(X11Capture, WithoutSharedMemoryTheCaptureGoesOnByteExact) {
  NoSharedMemory refused;
  ASSERT_EQ(refused.why(), "");
  errno = 0;
  ASSERT_LT(shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600), 0);
  ASSERT_EQ(errno, ENOSPC);

  const auto whole = first_monitor_frame();
  ASSERT_EQ(whole.size(), size_t{kWidth} * kHeight * 4);
  EXPECT_EQ(mismatches(whole, 0, 0, kWidth, kHeight), 0) << "whole monitor";
  EXPECT_EQ(mismatches(grab(10, 20, 100, 50, false), 10, 20, 100, 50), 0) << "rectangle";
  EXPECT_EQ(mismatches(grab(600, 440, 100, 80, false), 600, 440, 100, 80), 0)
      << "rectangle leaving the screen";
}

TEST_F(X11Capture, RectangleLeavingTheScreenIsBlackOutside) {
  EXPECT_EQ(mismatches(grab(600, 440, 100, 80, false), 600, 440, 100, 80), 0);

  const auto outside = grab(700, 500, 20, 20, false);
  EXPECT_EQ(std::count(outside.begin(), outside.end(), 0), 20 * 20 * 4);
}

TEST_F(X11Capture, PointerIsBlendedAtItsHotspot) {
  // A 16 x 16 pointer, red on its left half and blue on its right, hotspot (5, 7).
  const Window root = DefaultRootWindow(painter_);
  std::vector<char> source(32), mask(32, static_cast<char>(0xFF));
  for (int row = 0; row < 16; ++row) source[row * 2] = static_cast<char>(0xFF);
  const Pixmap source_map = XCreateBitmapFromData(painter_, root, source.data(), 16, 16);
  const Pixmap mask_map = XCreateBitmapFromData(painter_, root, mask.data(), 16, 16);
  XColor red{}, blue{};
  red.red = 0xFFFF;
  blue.blue = 0xFFFF;
  const Cursor cursor = XCreatePixmapCursor(painter_, source_map, mask_map, &red, &blue, 5, 7);
  XDefineCursor(painter_, root, cursor);
  XWarpPointer(painter_, 0, root, 0, 0, 0, 0, 200, 150);
  XSync(painter_, False);

  // The pointer's top-left lands at (195, 143) on the screen.
  const auto pointer_at = [](int x, int y) -> std::optional<Bgr> {
    if (x < 195 || x >= 211 || y < 143 || y >= 159) return std::nullopt;
    return x < 203 ? Bgr{0, 0, 255} : Bgr{255, 0, 0};
  };
  const auto check = [&](const std::vector<uint8_t>& frame, int left, int top, int width,
                         int height, bool with_pointer) {
    int mismatches = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto drawn = with_pointer ? pointer_at(left + x, top + y) : std::nullopt;
        mismatches += !(at(frame, width, x, y) == drawn.value_or(expected(left + x, top + y)));
      }
    }
    return mismatches;
  };
  // Partly outside the rectangle on the right: only the part inside is drawn.
  EXPECT_EQ(check(grab(150, 100, 56, 128, true), 150, 100, 56, 128, true), 0);
  EXPECT_EQ(check(grab(150, 100, 56, 128, false), 150, 100, 56, 128, false), 0);

  // The whole monitor draws it too, and a pointer move alone brings a new frame.
  MonitorFrames frames(*display_, display_->monitors()[0].handle, kWidth, kHeight, true);
  frames.start();
  ASSERT_TRUE(frames.poll(kWidth, kHeight));
  auto log = std::make_shared<WriterLog>();
  log->keep_pixels = true;
  RecordingWriter writer(log);
  frames.deliver(writer, kWidth, kHeight, 0);
  EXPECT_EQ(check(log->frames[0].pixels, 0, 0, kWidth, kHeight, true), 0);

  XWarpPointer(painter_, 0, root, 0, 0, 0, 0, 300, 150);
  XSync(painter_, False);
  ASSERT_TRUE(frames.poll(kWidth, kHeight));
  frames.deliver(writer, kWidth, kHeight, 1);
  EXPECT_EQ(at(log->frames[1].pixels, kWidth, 200, 150), expected(200, 150));
  EXPECT_EQ(at(log->frames[1].pixels, kWidth, 300, 150), (Bgr{0, 0, 255}));

  XFreeCursor(painter_, cursor);
  XFreePixmap(painter_, source_map);
  XFreePixmap(painter_, mask_map);
}

}  // namespace
