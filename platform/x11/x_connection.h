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

// Opens $DISPLAY; null when there is no server to reach. X errors on the connection never reach
// the process's error handler (GTK's, in the program): they go to the ErrorTrap of the thread
// that reads them, or are dropped when none is set.
Connection connect();

// Collects the X errors raised on `display` (a connection from connect()) by the calling thread
// while it lives.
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
  friend void trap_x_error(::Display*, const XErrorEvent*);
  ::Display* display_;
  ErrorTrap* outer_;
  int error_ = 0;
};

}  // namespace platform::x11
