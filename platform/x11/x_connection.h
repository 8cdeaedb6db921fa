// A connection of our own to the X server, and a trap for the errors of calls made on it.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace platform::x11 {

struct ConnectionCloser {
  void operator()(::Display* display) const {
    if (display) XCloseDisplay(display);
  }
};
using Connection = std::unique_ptr<::Display, ConnectionCloser>;

// Opens $DISPLAY; null when there is no server to reach.
Connection connect();

// Collects the X errors raised on `display` by the calling thread while it lives, instead of
// letting Xlib's default handler end the program.
class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to answer everything sent so far; the first error code, 0 when none.
  int sync();
  int error() const { return error_; }

 private:
  friend int handle_x_error(::Display*, XErrorEvent*);
  ::Display* display_;
  ErrorTrap* outer_;
  int error_ = 0;
};

}  // namespace platform::x11
