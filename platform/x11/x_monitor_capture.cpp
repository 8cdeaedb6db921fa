// Whole-monitor capture on X: the server says through Damage when the screen changed, and a
// new frame is copied only then (or when the pointer moved, while it is drawn). RandR tells
// when the monitor changed size or went away.
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "platform/monitor_capture.h"
#include "x_monitors.h"
#include "x_sources.h"
#include "xshm_grab.h"

namespace platform::x11 {
namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
// No output shows the monitor.
constexpr int32_t kNotFound = static_cast<int32_t>(0x887A0002);

// pending_ decides whether a frame is due: whatever calls for a new frame sets it, and poll or
// drain clears it, so several changes between two polls cost one copy. The display is borrowed and
// must outlive this object, because the destructor may still send requests on it.
class XMonitorCapture final : public MonitorCapture {
 public:
  XMonitorCapture(::Display* display, MonitorHandle monitor, const MonitorDesc& now,
                  std::unique_ptr<XShmGrab> grab, bool cursor)
      : display_(display), monitor_(monitor), now_(now), grab_(std::move(grab)), cursor_(cursor) {}

  ~XMonitorCapture() override { stop(); }

  // The server assigns extension event numbers at run time. pump recognises events by adding their
  // offsets to these bases, so this has to succeed before start.
  bool query_extensions() {
    int error_base = 0;
    return XDamageQueryExtension(display_, &damage_event_, &error_base) &&
           XRRQueryExtension(display_, &randr_event_, &error_base) &&
           XFixesQueryExtension(display_, &fixes_event_, &error_base);
  }

  int32_t start() override {
    const Window root = DefaultRootWindow(display_);
    // At this report level an event comes when the damage region stops being empty, and no more
    // follow until pump empties it, so a busy screen does not flood the queue.
    damage_ = XDamageCreate(display_, root, XDamageReportNonEmpty);
    if (!damage_) return kFail;
    XRRSelectInput(display_, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    if (cursor_) XFixesSelectCursorInput(display_, root, XFixesDisplayCursorNotifyMask);
    XFlush(display_);
    pending_ = true;  // the screen as it is when capture starts is the first frame
    return 0;
  }

  // A monitor that went away gives Poll::none with result 0; the caller learns of the end through
  // closed().
  int32_t poll(int32_t width, int32_t height, Poll* result) override {
    *result = Poll::none;
    pump();
    if (closed_) return 0;
    // Moving the pointer need not damage the screen, so its position is asked for on each poll.
    if (cursor_ && pointer_moved()) pending_ = true;
    if (!pending_) return 0;
    pending_ = false;
    // If the caller passes 1920 by 1080 and the monitor now measures 2560 by 1440, the answer is
    // resized and nothing is copied.
    if (now_.width != width || now_.height != height) {
      *result = Poll::resized;
      return 0;
    }
    if (const int32_t grabbed = grab_->grab(now_.left, now_.top); grabbed < 0) return grabbed;
    // Has to follow the grab, which would overwrite a pointer drawn earlier.
    if (cursor_) grab_->blend_pointer(now_.left, now_.top);
    *result = Poll::staged;
    return 0;
  }

  FrameView staged() const override { return {grab_->pixels(), grab_->stride()}; }

  int32_t drain() override {
    pump();
    // Called only to store the current position, so that movement before the drain does not make
    // the next poll copy a frame.
    if (cursor_) pointer_moved();
    pending_ = false;
    return 0;
  }

  void request_fresh_frame() override { pending_ = true; }

  bool closed() override {
    pump();
    return closed_;
  }

  int32_t close() override {
    stop();
    return 0;
  }

 private:
  // Reads every queued event; damage marks a frame pending, a RandR change re-reads the monitor.
  void pump() {
    bool damaged = false, screen_changed = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == damage_event_ + XDamageNotify) {
        damaged = true;
      } else if (event.type == randr_event_ + RRScreenChangeNotify ||
                 event.type == randr_event_ + RRNotify) {
        XRRUpdateConfiguration(&event);
        screen_changed = true;
      } else if (event.type == fixes_event_ + XFixesCursorNotify) {
        pending_ = true;
      }
    }
    // A damage event can still be queued after stop has zeroed damage_. Subtracting here, before
    // poll copies the screen, means a change during the copy is reported again.
    if (damaged && damage_) {
      // Re-arms the report: the next change after this point sends a new event.
      XDamageSubtract(display_, damage_, None, None);
      pending_ = true;
    }
    if (screen_changed) {
      bool found = false;
      for (const MonitorDesc& m : read_monitors(display_)) {
        if (m.handle == monitor_) {
          now_ = m;
          found = true;
        }
      }
      // Nothing clears closed_ again, so a monitor that comes back needs a new capture.
      if (!found) closed_ = true;
      pending_ = true;
    }
  }

  // Compares root coordinates with the stored ones, so movement outside the captured monitor
  // counts too. When the pointer is on another X screen the query fails and the stored position
  // stays.
  bool pointer_moved() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy,
                       &mask)) {
      return false;
    }
    const bool moved = x != pointer_x_ || y != pointer_y_;
    pointer_x_ = x;
    pointer_y_ = y;
    return moved;
  }

  // Both close and the destructor come here; damage_ doubles as the started flag, so a second call
  // does nothing.
  void stop() {
    if (!damage_) return;
    const Window root = DefaultRootWindow(display_);
    XDamageDestroy(display_, damage_);
    damage_ = 0;
    XRRSelectInput(display_, root, 0);
    if (cursor_) XFixesSelectCursorInput(display_, root, 0);
    XSync(display_, False);
  }

  ::Display* display_;
  MonitorHandle monitor_;
  MonitorDesc now_;
  std::unique_ptr<XShmGrab> grab_;
  bool cursor_;
  int damage_event_ = 0;
  int randr_event_ = 0;
  int fixes_event_ = 0;
  Damage damage_ = 0;
  bool pending_ = false;
  bool closed_ = false;
  int pointer_x_ = -1;
  int pointer_y_ = -1;
};

}  // namespace

// Writes out only on success. No events are selected until start is called.
int32_t open_x_monitor_capture(::Display* display, MonitorHandle monitor, int32_t width,
                               int32_t height, bool cursor, std::unique_ptr<MonitorCapture>* out) {
  std::optional<MonitorDesc> now;
  for (const MonitorDesc& m : read_monitors(display)) {
    if (m.handle == monitor) now = m;
  }
  if (!now) return kNotFound;
  std::unique_ptr<XShmGrab> grab;
  if (const int32_t result = XShmGrab::create(display, width, height, &grab); result < 0) {
    return result;
  }
  auto capture = std::make_unique<XMonitorCapture>(display, monitor, *now, std::move(grab), cursor);
  if (!capture->query_extensions()) return kFail;
  *out = std::move(capture);
  return 0;
}

}  // namespace platform::x11
