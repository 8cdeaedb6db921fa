// What the tests of real recordings share: screen content worth encoding, and how far a file
// really plays.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

// Runs a program and answers its standard output; empty when it fails.
std::string output_of(const std::vector<std::string>& argv);

// How far the file's video plays: the end of the last frame that decodes, found by decoding
// every frame; -1 when nothing decodes.
double decoded_seconds(const std::filesystem::path& file);

// Paints changing rectangles over the recorded area of the root window while it lives, so that
// the recording holds what a real screen gives an encoder, not a black picture of a few bytes.
class ScreenNoise {
 public:
  ScreenNoise() : display_(XOpenDisplay(nullptr)) {
    if (display_) painter_ = std::thread([this] { paint(); });
  }
  ~ScreenNoise() {
    done_ = true;
    if (painter_.joinable()) painter_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  void paint() {
    const Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    unsigned long seed = 1;
    auto next = [&seed] { return seed = seed * 6364136223846793005ul + 1442695040888963407ul; };
    while (!done_) {
      for (int i = 0; i < 40; ++i) {
        XSetForeground(display_, gc, next() >> 40);
        XFillRectangle(display_, root, gc, static_cast<int>((next() >> 33) % 600),
                       static_cast<int>((next() >> 33) % 440), 40, 40);
      }
      XFlush(display_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XFreeGC(display_, gc);
    XSync(display_, False);
  }

  Display* display_;
  std::atomic<bool> done_{false};
  std::thread painter_;
};
