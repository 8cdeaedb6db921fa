// Overlay windows: borderless, always-on-top windows that draw simple shapes and text and get
// their input as messages handed to a window procedure. The region selector and the region
// border are built on this and on nothing else of the window system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct OverlayPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const OverlayPoint&, const OverlayPoint&) = default;
};

// Right and bottom are exclusive.
struct OverlayRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(OverlayPoint p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  friend bool operator==(const OverlayRect&, const OverlayRect&) = default;
};

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

enum class OverlayCursor { Arrow, Cross, Hand, SizeAll, SizeWE, SizeNS, SizeNWSE, SizeNESW };

enum class OverlayKey { Escape, Other };

// Drawing inside one paint; everything is opaque and in client pixels.
class OverlayPainter {
 public:
  virtual ~OverlayPainter() = default;
  virtual void fill(const OverlayRect& rect, Rgb colour) = 0;
  // A one-pixel outline just inside the rectangle; an empty rectangle draws nothing.
  virtual void frame(const OverlayRect& rect, Rgb colour) = 0;
  // One line of text with its top-left corner at the point.
  virtual void text(OverlayPoint top_left, Rgb colour, std::string_view utf8) = 0;
  // One line of text centred horizontally and vertically in the rectangle.
  virtual void text_centred(const OverlayRect& rect, Rgb colour, std::string_view utf8) = 0;
};

enum class MessageKind {
  Paint,        // painter is set
  KeyDown,      // key is set
  ButtonDown,   // left button; positions are set
  ButtonUp,     // left button; positions are set
  MouseMove,    // positions are set
  CaptureLost,  // the window held the pointer capture and no longer does
  SetCursor,    // the pointer is over the window and no capture is held; set *cursor
};

struct OverlayMessage {
  MessageKind kind = MessageKind::Paint;
  OverlayPoint client;  // pointer relative to the window
  OverlayPoint screen;  // pointer in root-window (virtual-screen) pixels
  OverlayKey key = OverlayKey::Other;
  OverlayPainter* painter = nullptr;
  OverlayCursor* cursor = nullptr;
};

class OverlayWindow;
class OverlayDisplay;

// Answers true when it handled the message; false asks for the default handling (the class
// cursor for SetCursor, nothing for the rest).
using OverlayProc = bool (*)(OverlayWindow& window, const OverlayMessage& message);

struct OverlayWindowSpec {
  std::string class_name;
  std::string title;
  OverlayRect rect;  // root-window pixels; at least 1 by 1
  OverlayCursor cursor = OverlayCursor::Arrow;
  OverlayProc proc = nullptr;
  void* user_data = nullptr;
  uint8_t alpha = 255;
  // Without a compositor, translucency is drawn over a darkened snapshot of what lay below
  // the window when it was created; otherwise such a window is drawn opaque.
  bool backdrop_snapshot = false;
  // Every click passes through the window to what lies below.
  bool click_through = false;
  // Text size in points at the display's dpi.
  double font_points = 9.0;
};

class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;

  // False once destroy() ran; messages are no longer delivered then.
  virtual bool exists() const = 0;
  // Destroys the native window now; the object stays valid and inert.
  virtual void destroy() = 0;

  virtual void show() = 0;  // without taking the keyboard focus
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  virtual void move_resize(const OverlayRect& rect) = 0;
  virtual OverlayRect rect() const = 0;
  // The visible and clickable part, as rectangles in client pixels; an empty list restores
  // the whole window.
  virtual bool set_shape(std::span<const OverlayRect> rects) = 0;

  virtual void set_title(std::string_view utf8) = 0;
  virtual const std::string& title() const = 0;
  virtual void* user_data() const = 0;
  virtual void set_user_data(void* data) = 0;

  // Asks for a Paint message once the pending input has been handled.
  virtual void invalidate() = 0;

  // Routes every pointer event to this window until release; false when refused.
  virtual bool capture_pointer() = 0;
  virtual bool has_capture() const = 0;
  // Sends the keys to this window; false when another program holds the keyboard.
  virtual bool grab_keyboard() = 0;

  virtual OverlayDisplay& display() = 0;
  // The native window id, for tests and diagnostics.
  virtual uint64_t native_id() const = 0;
};

// One connection to the window system. Not thread-safe: use it on one thread only.
class OverlayDisplay {
 public:
  virtual ~OverlayDisplay() = default;

  // Opens the default display; nullptr when there is none.
  static std::unique_ptr<OverlayDisplay> open();

  // nullptr when the window cannot be created.
  virtual std::unique_ptr<OverlayWindow> create_window(const OverlayWindowSpec& spec) = 0;

  // Dots per inch of text and sizes (96 unless the desktop says otherwise).
  virtual int dpi() const = 0;
  // The full rectangle of the monitor that contains the point, if any.
  virtual std::optional<OverlayRect> monitor_at(OverlayPoint point) const = 0;

  // Releases the pointer capture held by any window of this display; its window gets
  // CaptureLost before this returns.
  virtual void release_capture() = 0;

  // Handles every message already received, then paints what was invalidated. False when
  // the connection broke.
  virtual bool dispatch_pending() = 0;
  // Waits up to timeout_ms (-1: no limit) for input; true when some arrived.
  virtual bool wait(int timeout_ms) = 0;

  // Serves this display's windows from the calling thread's default main loop (the GLib
  // main context that the desktop shell runs) from now on. Call once, on that thread.
  virtual void serve_on_main_loop() = 0;
};

}  // namespace platform
