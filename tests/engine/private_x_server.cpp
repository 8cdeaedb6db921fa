/*
 * Runs X servers that last as long as the test process and plays the user on them through XTest.
 * The first request for a server starts it, points DISPLAY at it and holds one connection open;
 * later requests return the same name. An XDriver then opens its own connection, on which it sends
 * pointer and key input and reads back windows, titles and pixels. Input calls return once the
 * server has taken the input, not once the code under test has reacted, so tests poll for the
 * effect with eventually().
 */
#include "private_x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "private_server.h"

namespace {

// A server for the whole run, with DISPLAY pointed at it. X servers start afresh whenever their
// last client leaves; one connection held until the process ends keeps windows, resources and
// the display name stable between tests.
class HeldXServer {
 public:
  explicit HeldXServer(const std::string& start, const std::string& prepare = {})
      : server_(start, prepare) {
    // When the server did not start, DISPLAY keeps its former value and held_ stays null, which
    // the unique_ptr never passes to XCloseDisplay.
    if (name().empty()) return;
    setenv("DISPLAY", name().c_str(), 1);
    held_.reset(XOpenDisplay(name().c_str()));
  }

  const std::string& name() const { return server_.address(); }

 private:
  PrivateServer server_;  // declared first: it goes after the held connection
  std::unique_ptr<Display, decltype(&XCloseDisplay)> held_{nullptr, &XCloseDisplay};
};

// The driver looks at windows that the code under test may destroy at any moment: a vanished
// window answers BadWindow, or BadDrawable to a geometry request.
int tolerate_vanished_windows(Display* display, XErrorEvent* error) {
  // Returning lets the failed Xlib call report through its own result, which the callers check.
  // Any other error ends the process.
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  std::abort();
}

}  // namespace

const std::string& private_x_server() {
  static HeldXServer server("start_xvfb 1280x800x24");
  return server.name();
}

// The second monitor covers 1920..3200 by 100..820, within the 3840 x 1080 screen set first. If
// any step of the chain fails, the name is empty. DISPLAY follows whichever of the two servers was
// started last.
const std::string& private_two_monitor_server() {
  // Xorg's dummy driver is the one server here whose monitors can change; the pointer only
  // reaches monitors that a real output shows.
  static HeldXServer server("start_xorg_dummy",
                            "export DISPLAY=$address && xrandr --fb 3840x1080 && "
                            "xrandr --addmode DUMMY1 1280x720 && "
                            "xrandr --output DUMMY1 --mode 1280x720 --pos 1920x100");
  return server.name();
}

XDriver::XDriver(const std::string& server) : display_(XOpenDisplay(server.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open the private X server");
  // The handler is process-wide, so it also covers Xlib connections that the code under test opens
  // in this process.
  XSetErrorHandler(tolerate_vanished_windows);
}

XDriver::~XDriver() { XCloseDisplay(display_); }

void XDriver::move(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

void XDriver::press() {
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
}

void XDriver::release() {
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XDriver::key(unsigned long keysym) {
  // Only the key itself is sent, without modifiers, so a keysym that needs Shift arrives as its
  // unshifted key.
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

void XDriver::drag(int from_x, int from_y, int to_x, int to_y) {
  move(from_x, from_y);
  press();
  // The stop halfway gives the window under test a motion event with the button held before the
  // final position.
  move((from_x + to_x) / 2, (from_y + to_y) / 2);
  move(to_x, to_y);
  release();
}

std::vector<WindowInfo> XDriver::windows_of_class(const std::string& class_name) {
  std::vector<WindowInfo> found;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                  &count)) {
    return found;
  }
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    // Windows without a class, or gone since the tree was read, are passed over.
    if (!XGetClassHint(display_, children[i], &hint)) continue;
    const bool match = hint.res_class != nullptr && class_name == hint.res_class;
    // Xlib allocates the two strings separately, and they must be freed before the loop moves on,
    // after the comparison has used them.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!match) continue;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display_, children[i], &attrs)) continue;
    found.push_back(
        {children[i], attrs.x, attrs.y, attrs.width, attrs.height, attrs.map_state == IsViewable});
  }
  if (children) XFree(children);
  return found;
}

std::optional<WindowInfo> XDriver::viewable_window(const std::string& class_name) {
  // The list runs from bottom to top, so the lowest viewable match is returned.
  for (const WindowInfo& w : windows_of_class(class_name)) {
    if (w.viewable) return w;
  }
  return std::nullopt;
}

std::string XDriver::title(Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // The length counts 32-bit units, so up to 4096 bytes of title are read. A window without the
  // property gives an empty string.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                         False, AnyPropertyType, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    text.assign(reinterpret_cast<char*>(data), items);
  }
  if (data) XFree(data);
  return text;
}

uint32_t XDriver::pixel(int x, int y) {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  // No real pixel can equal this value, as results are masked to 24 bits: white is 0x00FFFFFF.
  if (image == nullptr) return 0xFFFFFFFF;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<uint32_t>(p & 0xFFFFFF);
}

bool eventually(const std::function<bool()>& done, const std::function<void()>& step,
                std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (step) step();
    if (done()) return true;
    // The time is checked after a failed try, so the condition is tested at least once even with a
    // deadline of zero.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
