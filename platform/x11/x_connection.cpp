#include "x_connection.h"

#include <X11/Xlibint.h>

namespace platform::x11 {
namespace {

thread_local ErrorTrap* active_trap = nullptr;

}  // namespace

// Errors come back on the thread that reads the reply, which is the thread using the
// connection: a per-thread trap finds them.
void trap_x_error(::Display* display, const XErrorEvent* event) {
  for (ErrorTrap* trap = active_trap; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_ == 0) trap->error_ = event->error_code;
      return;
    }
  }
}

namespace {

// Xlib hands every error of a connection to that connection's own hook for the error code
// before the process's handler, and passes it on only when the hook answers True. The process's
// handler is not ours to rely on: GTK replaces it in gtk_init with one that ignores connections
// it did not open, and it would run on whichever thread met the error. Untrapped errors are
// dropped: an asynchronous error of a capture must not end the program.
Bool keep_error(::Display* display, XErrorEvent* event, xError*) {
  trap_x_error(display, event);
  return False;
}

void keep_errors_on(::Display* display) {
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, keep_error);
}

// Drops the errors of connections opened elsewhere in a process that installs no handler of
// its own (the engine's tests, a program without GTK), where Xlib's default would exit.
int drop_x_error(::Display*, XErrorEvent*) { return 0; }

// Xlib must be made thread-safe before any other call: several connections are used from
// several threads at once (a recording, a monitor listing, the overlays). A constructor runs
// before main and before any thread of ours exists.
[[gnu::constructor]] void prepare_xlib() {
  XInitThreads();
  XSetErrorHandler(drop_x_error);
}

}  // namespace

Connection connect() {
  Connection connection(XOpenDisplay(nullptr));
  if (connection) keep_errors_on(connection.get());
  return connection;
}

ErrorTrap::ErrorTrap(::Display* display) : display_(display), outer_(active_trap) {
  active_trap = this;
}

ErrorTrap::~ErrorTrap() { active_trap = outer_; }

int ErrorTrap::sync() {
  XSync(display_, False);
  return error_;
}

}  // namespace platform::x11
