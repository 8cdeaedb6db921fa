#include "x_connection.h"

namespace platform::x11 {
namespace {

thread_local ErrorTrap* active_trap = nullptr;

}  // namespace

// Errors come back on the thread that reads the reply, which is the thread using the
// connection: a per-thread trap finds them. Errors nobody trapped are dropped: an asynchronous
// error of a capture must not end the program.
int handle_x_error(::Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = active_trap; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_ == 0) trap->error_ = event->error_code;
      break;
    }
  }
  return 0;
}

namespace {

// Xlib must be made thread-safe before any other call: several connections are used from
// several threads at once (a recording, a monitor listing, the overlays). A constructor runs
// before main and before any thread of ours exists.
[[gnu::constructor]] void prepare_xlib() {
  XInitThreads();
  XSetErrorHandler(handle_x_error);
}

}  // namespace

Connection connect() { return Connection(XOpenDisplay(nullptr)); }

ErrorTrap::ErrorTrap(::Display* display) : display_(display), outer_(active_trap) {
  active_trap = this;
}

ErrorTrap::~ErrorTrap() { active_trap = outer_; }

int ErrorTrap::sync() {
  XSync(display_, False);
  return error_;
}

}  // namespace platform::x11
