// The Xlib side of the overlay windows, shared by the display, window and main-loop files.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/overlay_window.h"

namespace platform::x11 {

class X11OverlayWindow;

// Xft keeps process-wide state per display without a lock of its own, and the selector draws
// on its own thread while the border draws on the main thread: every use of Xft, and closing
// a display (which drops Xft's record of it), holds this.
std::recursive_mutex& xft_mutex();

struct DisplayCloser {
  void operator()(Display* d) const {
    std::lock_guard lock(xft_mutex());
    XCloseDisplay(d);
  }
};

class X11OverlayDisplay final : public OverlayDisplay {
 public:
  explicit X11OverlayDisplay(Display* display);
  ~X11OverlayDisplay() override;

  std::unique_ptr<OverlayWindow> create_window(const OverlayWindowSpec& spec) override;
  int dpi() const override { return dpi_; }
  std::optional<OverlayRect> monitor_at(OverlayPoint point) const override;
  void release_capture() override;
  bool dispatch_pending() override;
  bool wait(int timeout_ms) override;
  void serve_on_main_loop() override;

  // Whether input is waiting or a window waits for its paint.
  bool has_work();

  Display* xdisplay() const { return display_.get(); }
  int screen() const { return screen_; }
  Window root() const { return root_; }
  bool has_compositor() const;
  Cursor cursor(OverlayCursor kind);
  XftFont* font(double points);
  XRenderPictFormat* window_format() const { return window_format_; }

  // Windows register themselves so that events find their procedure.
  void add(Window id, X11OverlayWindow* window) { windows_[id] = window; }
  void remove(Window id);
  void mark_dirty(Window id) { dirty_.insert(id); }
  void set_capture(Window id) { capture_ = id; }
  Window capture() const { return capture_; }

  Atom atom(const char* name);

 private:
  X11OverlayWindow* find(Window id) const;
  void handle(XEvent& event);
  void offer_cursor(Window id, const OverlayMessage& at);
  void stop_serving();
  void paint_dirty();

  std::unique_ptr<Display, DisplayCloser> display_;
  int screen_ = 0;
  Window root_ = 0;
  int dpi_ = 96;
  XRenderPictFormat* window_format_ = nullptr;
  std::map<Window, X11OverlayWindow*> windows_;
  std::set<Window> dirty_;
  Window capture_ = 0;
  std::map<OverlayCursor, Cursor> cursors_;
  std::map<int, XftFont*> fonts_;  // by size in tenths of a point
  unsigned source_id_ = 0;         // GLib source serving this display, 0 when none
};

class X11OverlayWindow final : public OverlayWindow {
 public:
  X11OverlayWindow(X11OverlayDisplay& display, Window id, const OverlayWindowSpec& spec,
                   bool snapshot_mode);
  ~X11OverlayWindow() override;

  bool exists() const override { return id_ != 0; }
  void destroy() override;
  void show() override;
  void hide() override;
  bool visible() const override { return visible_; }
  void move_resize(const OverlayRect& rect) override;
  OverlayRect rect() const override { return rect_; }
  bool set_shape(std::span<const OverlayRect> rects) override;
  void set_title(std::string_view utf8) override;
  const std::string& title() const override { return title_; }
  void* user_data() const override { return user_data_; }
  void set_user_data(void* data) override { user_data_ = data; }
  void invalidate() override;
  bool capture_pointer() override;
  bool has_capture() const override { return id_ != 0 && display_.capture() == id_; }
  bool grab_keyboard() override;
  OverlayDisplay& display() override { return display_; }
  uint64_t native_id() const override { return id_; }

  // Called by the display.
  bool deliver(const OverlayMessage& message) { return spec_.proc(*this, message); }
  void paint();
  void update_cursor(OverlayCursor cursor);
  OverlayCursor class_cursor() const { return spec_.cursor; }
  OverlayCursor current_cursor() const { return current_cursor_; }

 private:
  void take_snapshot();
  void drop_buffers();

  X11OverlayDisplay& display_;
  Window id_;
  OverlayWindowSpec spec_;
  OverlayRect rect_;
  std::string title_;
  void* user_data_;
  bool visible_ = false;
  bool snapshot_mode_;
  OverlayCursor current_cursor_;
  // The darkened picture of what lay below, for snapshot mode.
  Pixmap backdrop_ = 0;
  Picture backdrop_picture_ = 0;
};

}  // namespace platform::x11
