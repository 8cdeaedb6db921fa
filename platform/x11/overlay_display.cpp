// One X connection serving overlay windows: turns X events into window messages, keeps the
// pointer capture, paints invalidated windows after the input, and knows dpi and monitors.
#include <X11/Xresource.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/x11/overlay_x11.h"

namespace platform {

// Connects to the default X display, returning null when that fails, and then drives the overlay
// windows made on the connection. dispatch_pending drains the event queue through handle, which
// finds the target window by id and delivers a message to it. Expose events only mark a window
// dirty; painting follows once the queue is empty. A delivery may destroy a window, so ids are
// kept across it and looked up again. capture_ names the window holding the pointer grab, and
// fonts and cursors are cached until the destructor.
std::unique_ptr<OverlayDisplay> OverlayDisplay::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_unique<x11::X11OverlayDisplay>(display);
}

namespace x11 {

// Recursive because X11OverlayWindow::paint holds it while calling font(), which locks it again on
// the same thread.
std::recursive_mutex& xft_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

namespace {

// Xft.dpi from the desktop's X resources, as font rendering reads it; 96 without it.
int read_dpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return 96;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (db == nullptr) return 96;
  int dpi = 96;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    char* end = nullptr;
    const double parsed = std::strtod(value.addr, &end);
    // Text that is not a number, or a value outside 24 to 2400, leaves 96 in place; "143.6" gives
    // 144. value.addr points into the database, so parsing must come before XrmDestroyDatabase.
    if (end != value.addr && parsed >= 24 && parsed <= 2400)
      dpi = static_cast<int>(std::lround(parsed));
  }
  XrmDestroyDatabase(db);
  return dpi;
}

unsigned font_shape(OverlayCursor kind) {
  switch (kind) {
    case OverlayCursor::Cross:
      return XC_crosshair;
    case OverlayCursor::Hand:
      return XC_hand2;
    case OverlayCursor::SizeAll:
      return XC_fleur;
    case OverlayCursor::SizeWE:
      return XC_sb_h_double_arrow;
    case OverlayCursor::SizeNS:
      return XC_sb_v_double_arrow;
    case OverlayCursor::SizeNWSE:
      return XC_bottom_right_corner;
    case OverlayCursor::SizeNESW:
      return XC_bottom_left_corner;
    case OverlayCursor::Arrow:
      break;
  }
  return XC_left_ptr;
}

OverlayMessage pointer_message(MessageKind kind, int x, int y, int x_root, int y_root) {
  OverlayMessage message;
  message.kind = kind;
  message.client = {x, y};
  message.screen = {x_root, y_root};
  return message;
}

}  // namespace

X11OverlayDisplay::X11OverlayDisplay(Display* display) : display_(display) {
  screen_ = DefaultScreen(display);
  root_ = RootWindow(display, screen_);
  dpi_ = read_dpi(display);
  window_format_ = XRenderFindVisualFormat(display, DefaultVisual(display, screen_));
}

// Serving stops first, so the main loop cannot call into a display that is being torn down. Fonts
// and cursors belong to the connection and are released while display_ still exists.
X11OverlayDisplay::~X11OverlayDisplay() {
  stop_serving();
  std::lock_guard lock(xft_mutex());
  for (auto& [size, font] : fonts_) XftFontClose(display_.get(), font);
  for (auto& [kind, cursor] : cursors_) XFreeCursor(display_.get(), cursor);
}

Atom X11OverlayDisplay::atom(const char* name) { return XInternAtom(display_.get(), name, False); }

bool X11OverlayDisplay::has_compositor() const {
  // A running compositor owns the selection named after its screen, _NET_WM_CM_S0 for screen 0, so
  // an unowned selection means there is none.
  const std::string name = fmt::format("_NET_WM_CM_S{}", screen_);
  const Atom selection = XInternAtom(display_.get(), name.c_str(), False);
  return XGetSelectionOwner(display_.get(), selection) != None;
}

Cursor X11OverlayDisplay::cursor(OverlayCursor kind) {
  auto found = cursors_.find(kind);
  if (found != cursors_.end()) return found->second;
  const Cursor cursor = XCreateFontCursor(display_.get(), font_shape(kind));
  cursors_[kind] = cursor;
  return cursor;
}

XftFont* X11OverlayDisplay::font(double points) {
  std::lock_guard lock(xft_mutex());
  // Sizes are cached in tenths of a point: 10.04 and 10.0 both give key 100 and share whichever
  // font was opened first.
  const int key = static_cast<int>(std::lround(points * 10));
  auto found = fonts_.find(key);
  if (found != fonts_.end()) return found->second;
  // Korean first; fontconfig falls back to any sans face when it is missing.
  const std::string name = fmt::format("Noto Sans CJK KR,sans-serif:size={}:dpi={}", points, dpi_);
  XftFont* font = XftFontOpenName(display_.get(), screen_, name.c_str());
  // A failed open is not cached, so the next call tries again; callers must cope with null. The
  // cache keeps ownership of the font.
  if (font != nullptr) fonts_[key] = font;
  return font;
}

std::optional<OverlayRect> X11OverlayDisplay::monitor_at(OverlayPoint point) const {
  Display* d = display_.get();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // XRRGetMonitors needs RandR 1.5 on the server, hence the version test as well as the extension
  // test.
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root_, True, &count);
    std::optional<OverlayRect> found;
    for (int i = 0; i < count && !found; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      const OverlayRect rect{m.x, m.y, m.x + m.width, m.y + m.height};
      if (rect.contains(point)) found = rect;
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    // Once monitors are known, a point in a gap between them yields nothing instead of falling
    // through to the whole screen.
    if (count > 0) return found;
  }
  // Without RandR monitors the whole screen is the one monitor.
  const OverlayRect screen{0, 0, DisplayWidth(d, screen_), DisplayHeight(d, screen_)};
  if (screen.contains(point)) return screen;
  return std::nullopt;
}

X11OverlayWindow* X11OverlayDisplay::find(Window id) const {
  auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second;
}

// Called while a window is being destroyed, so a capture it held ends without a CaptureLost
// message.
void X11OverlayDisplay::remove(Window id) {
  windows_.erase(id);
  dirty_.erase(id);
  if (capture_ == id) {
    capture_ = 0;
    XUngrabPointer(display_.get(), CurrentTime);
  }
}

void X11OverlayDisplay::release_capture() {
  if (capture_ == 0) return;
  const Window holder = capture_;
  // Cleared before the message goes out, so a handler that calls back here finds no capture and
  // cannot recurse.
  capture_ = 0;
  XUngrabPointer(display_.get(), CurrentTime);
  XFlush(display_.get());
  OverlayMessage message;
  message.kind = MessageKind::CaptureLost;
  if (X11OverlayWindow* window = find(holder)) window->deliver(message);
}

// The cursor follows the pointer only while nothing holds the capture: a drag keeps the
// cursor it started with.
void X11OverlayDisplay::offer_cursor(Window id, const OverlayMessage& at) {
  if (capture_ != 0) return;
  X11OverlayWindow* window = find(id);
  if (window == nullptr) return;
  OverlayCursor chosen = window->class_cursor();
  OverlayMessage message = at;
  message.kind = MessageKind::SetCursor;
  // The handler writes its choice through message.cursor into chosen; when it declines the
  // message, the class cursor applies.
  message.cursor = &chosen;
  if (!window->deliver(message)) chosen = window->class_cursor();
  if (X11OverlayWindow* still = find(id)) still->update_cursor(chosen);
}

void X11OverlayDisplay::handle(XEvent& event) {
  Display* d = display_.get();
  switch (event.type) {
    case Expose:
      mark_dirty(event.xexpose.window);
      break;
    case ButtonPress:
    case ButtonRelease: {
      const XButtonEvent& b = event.xbutton;
      // Other buttons are dropped, including the wheel, which X reports as buttons 4 and 5.
      if (b.button != Button1) break;
      const bool down = event.type == ButtonPress;
      const OverlayMessage message = pointer_message(
          down ? MessageKind::ButtonDown : MessageKind::ButtonUp, b.x, b.y, b.x_root, b.y_root);
      // The cursor is settled before the press is delivered, because a handler that captures the
      // pointer grabs it with the window's current cursor.
      if (down) offer_cursor(b.window, message);
      if (X11OverlayWindow* window = find(b.window)) window->deliver(message);
      break;
    }
    case MotionNotify: {
      // Only the latest position of a burst matters, but never past a button event.
      XEvent next;
      // QueuedAlready looks only at events Xlib has read, so merging never waits for more. Moves
      // to 10, 12 and 15 followed by a release deliver 15, then the release.
      while (XEventsQueued(d, QueuedAlready) > 0) {
        XPeekEvent(d, &next);
        if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
        XNextEvent(d, &event);
      }
      const XMotionEvent& m = event.xmotion;
      const OverlayMessage message =
          pointer_message(MessageKind::MouseMove, m.x, m.y, m.x_root, m.y_root);
      offer_cursor(m.window, message);
      if (X11OverlayWindow* window = find(m.window)) window->deliver(message);
      break;
    }
    case EnterNotify: {
      const XCrossingEvent& c = event.xcrossing;
      offer_cursor(c.window, pointer_message(MessageKind::SetCursor, c.x, c.y, c.x_root, c.y_root));
      break;
    }
    case KeyPress: {
      OverlayMessage message;
      message.kind = MessageKind::KeyDown;
      // Index 0 is the unshifted symbol, so Escape is recognised with Shift held too.
      message.key =
          XLookupKeysym(&event.xkey, 0) == XK_Escape ? OverlayKey::Escape : OverlayKey::Other;
      if (X11OverlayWindow* window = find(event.xkey.window)) window->deliver(message);
      break;
    }
    default:
      break;
  }
}

void X11OverlayDisplay::paint_dirty() {
  while (!dirty_.empty()) {
    const Window id = *dirty_.begin();
    // Taken out before painting, so an invalidate made during the paint is kept and served by a
    // later turn of this loop.
    dirty_.erase(dirty_.begin());
    if (X11OverlayWindow* window = find(id)) window->paint();
  }
}

// Painting waits until all queued input is handled, so several changes to a window can end in one
// paint. The final flush sends the drawing without waiting for another Xlib call.
bool X11OverlayDisplay::dispatch_pending() {
  Display* d = display_.get();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    handle(event);
  }
  paint_dirty();
  XFlush(d);
  return true;
}

bool X11OverlayDisplay::has_work() { return !dirty_.empty() || XPending(display_.get()) > 0; }

// XPending inside has_work also flushes buffered requests before the poll sleeps. The result is
// false on a timeout and also when poll fails, for example when a signal interrupts it.
bool X11OverlayDisplay::wait(int timeout_ms) {
  if (has_work()) return true;
  pollfd fd{ConnectionNumber(display_.get()), POLLIN, 0};
  return poll(&fd, 1, timeout_ms) > 0;
}

}  // namespace x11
}  // namespace platform
