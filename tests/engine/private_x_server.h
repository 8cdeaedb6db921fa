// A private Xvfb for the tests of this process, and an XTest driver on its own connection.
// Tests that move the pointer or grab the keyboard must not share a server with other tests.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Starts Xvfb through the project's server script on first use, points DISPLAY at it and
// stops it when the process ends. Returns the display name, empty when it could not start.
const std::string& private_x_server();

// The same with Xorg's dummy driver and two monitors: the first at (0, 0) 1920 x 1080, the
// second at (1920, 100) 1280 x 720. Needs root and the dummy driver.
const std::string& private_two_monitor_server();

struct WindowInfo {
  Window id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

class XDriver {
 public:
  explicit XDriver(const std::string& server = private_x_server());
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  Display* display() const { return display_; }
  void move(int x, int y);
  void press();
  void release();
  void key(unsigned long keysym);
  void drag(int from_x, int from_y, int to_x, int to_y);

  // Top-level windows whose WM_CLASS class is `class_name`, in stacking order.
  std::vector<WindowInfo> windows_of_class(const std::string& class_name);
  std::optional<WindowInfo> viewable_window(const std::string& class_name);
  std::string title(Window window);
  // Pixel at a root position as 0xRRGGBB.
  uint32_t pixel(int x, int y);

 private:
  Display* display_;
};

// Polls `done` (running `step` before each try) until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, const std::function<void()>& step = {},
                std::chrono::milliseconds deadline = std::chrono::seconds(15));
