#include "platform/gtk/gtk_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "platform/gtk/tray.h"
#undef Status  // Xlib's macro would rename our result type

#include <array>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform {

namespace {
constexpr const char* kClosed = "the window has been closed";
}

GtkMainWindow::GtkMainWindow(GtkShell& shell, const WindowConfig& config, GtkWidget* content)
    : shell_(shell), label_(config.label), widget_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  g_object_ref_sink(widget_);
  gtk_window_set_title(GTK_WINDOW(widget_), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(widget_), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_widget_set_size_request(content, 1, 1);
  gtk_container_add(GTK_CONTAINER(widget_), content);
  content_ = content;
  min_size_ = LogicalSize{config.min_width, config.min_height};
  apply_hints();
  g_signal_connect(widget_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(widget_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(widget_, "unmap-event", G_CALLBACK(on_unmap), this);
  g_signal_connect(content_, "query-tooltip", G_CALLBACK(on_query_tooltip), this);
  g_signal_connect(content_, "motion-notify-event", G_CALLBACK(on_motion), this);
  gtk_widget_realize(widget_);
}

GtkMainWindow::~GtkMainWindow() {
  if (widget_) {
    GtkWidget* widget = widget_;
    g_signal_handlers_disconnect_by_data(widget, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    widget_ = nullptr;
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  CloseRequest request;
  self->shell_.close_requested(*self, request);
  return request.prevented();
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  if (!self->widget_) return;
  GtkWidget* widget = self->widget_;
  self->widget_ = nullptr;
  g_object_unref(widget);
  self->shell_.window_closed();
}

gboolean GtkMainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // The frame measured against the size the same report gives: asked at any other time, the
  // frame and the inner size may each be from a different moment of a change.
  if (GdkWindow* window = gtk_widget_get_window(self->widget_); window && self->on_screen_) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(window, &frame);
    self->frame_extra_ = {
        static_cast<uint32_t>(std::max(0, frame.width - event->width) * self->scale()),
        static_cast<uint32_t>(std::max(0, frame.height - event->height) * self->scale())};
  }
  // A new size moves the page's content under a still pointer: a tooltip shown for what was there
  // before (a button of the widget bar over the panel's header, say) is put away, and none is
  // shown until the pointer moves. The engine learns where the pointer is only from its moves and
  // answers them late: until then it may still name a tooltip for what was under the pointer at
  // the old size, or for the view the page has just left.
  const Size size{static_cast<uint32_t>(event->width), static_cast<uint32_t>(event->height)};
  if (self->reported_size_ && *self->reported_size_ != size) {
    self->tooltip_held_ = true;
    gtk_widget_trigger_tooltip_query(self->content_);
  }
  if (self->min_size_ && self->reported_size_ != size) self->apply_hints();
  self->reported_size_ = size;
  self->heard_placed(*event);
  const Position now = self->real_position();
  // Off the screen the place is only the one remembered for the window's return: the window
  // manager may still put it elsewhere when it maps it, and the place asked for is kept until the
  // window is seen there.
  if (self->on_screen_ && self->position_.value == now) self->position_.value.reset();
  if (self->inner_.value == self->real_inner()) self->inner_.value.reset();
  self->inner_.heard();
  // A window manager may hold a move that was made at the window's old size to keep the window
  // on the screen: once the new size has landed, the place asked for is asked for once more.
  if (auto wanted = self->position_.get();
      wanted && *wanted != now && self->ask_again_ && !self->inner_.get()) {
    self->ask_again_ = false;
    gtk_window_move(GTK_WINDOW(self->widget_), wanted->x / self->scale(),
                    wanted->y / self->scale());
  }
  if (!self->last_reported_ || *self->last_reported_ != now) {
    self->last_reported_ = now;
    self->shell_.window_moved(now);
  }
  self->shell_.window_changed(*self);
  return FALSE;
}

gboolean GtkMainWindow::on_query_tooltip(GtkWidget* widget, int, int, gboolean, GtkTooltip*,
                                         gpointer data) {
  if (!static_cast<GtkMainWindow*>(data)->tooltip_held_) return FALSE;
  // The engine's own answer would show its tooltip: it is not asked.
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

gboolean GtkMainWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  // Only a move of the user's own: the shell's nudges after a title change come as sent events.
  if (!event->send_event) static_cast<GtkMainWindow*>(data)->tooltip_held_ = false;
  return FALSE;
}

gboolean GtkMainWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  self->on_screen_ = true;
  // A window manager may animate the way back (from the taskbar, say): the frame then travels
  // from elsewhere to the window's place, and the window is not where the X server shows it
  // until the frame arrives there.
  self->returning_ = self->hidden_position_ && self->live_position() != *self->hidden_position_;
  return FALSE;
}

gboolean GtkMainWindow::on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  self->on_screen_ = false;
  self->returning_ = false;
  return FALSE;
}

void GtkMainWindow::heard_placed(const GdkEventConfigure& event) {
  if (!hidden_position_ || (on_screen_ && !returning_)) return;
  // A synthetic report is the window manager's word on where it has put the window (its own
  // inside, in root coordinates), whatever its frame shows meanwhile: that is where the window
  // comes to rest.
  if (event.send_event) {
    // In GTK's logical pixels first, as the window's own place is read.
    const Position frame = frame_offset();
    hidden_position_ = Position{(event.x * scale() - frame.x) / scale() * scale(),
                                (event.y * scale() - frame.y) / scale() * scale()};
  }
  if (on_screen_ && live_position() == *hidden_position_) returning_ = false;
}

Position GtkMainWindow::frame_offset() const {
  GdkWindow* window = gtk_widget_get_window(widget_);
  if (!window || !GDK_IS_X11_WINDOW(window)) return {};
  GdkDisplay* display = gdk_window_get_display(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Position offset;
  if (XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window),
                         gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data) {
    // Left, right, top, bottom.
    if (type == XA_CARDINAL && format == 32 && count == 4) {
      const auto* extents = reinterpret_cast<const long*>(data);
      offset = {static_cast<int32_t>(extents[0]), static_cast<int32_t>(extents[2])};
    }
    XFree(data);
  }
  return offset;
}

gboolean GtkMainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  self->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (self->in_place_of_tray_ && !self->minimized_ &&
      (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) {
    // Brought back from the taskbar: the way back is the tray icon's, which first pauses a
    // capture that runs while the panel is hidden. The window manager has shown the panel
    // already, so the pause is asked for at once.
    self->in_place_of_tray_ = false;
    if (Tray* tray = self->shell_.tray()) tray->activate();
  }
  if (self->maximized_.value ==
      static_cast<bool>(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) {
    self->maximized_.value.reset();
  }
  return FALSE;
}

Status GtkMainWindow::operate(std::function<Status()> operation) {
  if (shell_.on_main_thread()) {
    if (auto dead = alive(); !dead.ok()) return dead;
    return operation();
  }
  return shell_.post([this, operation] {
    if (alive().ok()) (void)operation();
  });
}

template <class T>
Result<T> GtkMainWindow::ask(std::function<Result<T>()> query) {
  auto answer = shell_.run_on_main<Result<T>>([this, query]() -> Result<T> {
    if (auto dead = alive(); !dead.ok()) return fail(dead.error());
    return query();
  });
  if (!answer) return fail("the event loop has ended");
  return std::move(*answer);
}

Status GtkMainWindow::alive() const {
  if (!widget_) return fail(kClosed);
  return {};
}

int GtkMainWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(widget_)); }

Position GtkMainWindow::real_position() const {
  // Off the screen (hidden, iconified, or shown but not yet mapped by the window manager) GTK
  // answers a guess of its own, and on the way back the frame is where an animation has taken
  // it: the window is where it was last placed, or where the window manager has said since.
  if ((!on_screen_ || returning_) && hidden_position_) return *hidden_position_;
  return live_position();
}

Position GtkMainWindow::live_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget_), &x, &y);
  return {x * scale(), y * scale()};
}

Size GtkMainWindow::real_inner() const {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
  return {static_cast<uint32_t>(width * scale()), static_cast<uint32_t>(height * scale())};
}

// Minimum size, and for a window that must not be resized, a maximum equal to its size.
void GtkMainWindow::apply_hints() {
  GdkGeometry geometry{};
  int hints = 0;
  if (min_size_) {
    // A window manager enlarges a window smaller than its minimum at once. The widget bar turning
    // back into the panel is smaller than the panel's minimum until the panel's own size lands:
    // that intermediate size would reach the page, and a window manager may even answer the
    // hint after the size asked for and leave the window at the minimum. So the minimum the
    // window manager is told never exceeds the size the window has; it grows with the window.
    const Size now = real_inner();
    geometry.min_width = std::min(static_cast<int>(std::ceil(min_size_->width)),
                                  static_cast<int>(now.width) / scale());
    geometry.min_height = std::min(static_cast<int>(std::ceil(min_size_->height)),
                                   static_cast<int>(now.height) / scale());
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (!resizable_) {
    const Size inner = inner_.get().value_or(real_inner());
    geometry.min_width = geometry.max_width = static_cast<int>(inner.width) / scale();
    geometry.min_height = geometry.max_height = static_cast<int>(inner.height) / scale();
    hints |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  }
  const std::array<int, 5> applied{hints, geometry.min_width, geometry.min_height,
                                   geometry.max_width, geometry.max_height};
  if (applied == applied_hints_) return;
  applied_hints_ = applied;
  gtk_window_set_geometry_hints(GTK_WINDOW(widget_), nullptr, &geometry,
                                static_cast<GdkWindowHints>(hints));
}

Result<bool> GtkMainWindow::is_maximized() {
  return ask<bool>([this]() -> Result<bool> {
    if (auto shadow = maximized_.get()) return *shadow;
    return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(widget_)));
  });
}

Result<bool> GtkMainWindow::is_minimized() {
  return ask<bool>([this]() -> Result<bool> { return minimized_; });
}

Result<bool> GtkMainWindow::is_visible() {
  return ask<bool>(
      [this]() -> Result<bool> { return gtk_widget_get_visible(widget_) && !in_place_of_tray_; });
}

Result<Position> GtkMainWindow::outer_position() {
  return ask<Position>(
      [this]() -> Result<Position> { return position_.get().value_or(real_position()); });
}

Result<Size> GtkMainWindow::inner_size() {
  return ask<Size>([this]() -> Result<Size> { return inner_.get().value_or(real_inner()); });
}

Result<Size> GtkMainWindow::outer_size() {
  return ask<Size>([this]() -> Result<Size> {
    // The frame's extra size stays what the window system last reported; the inner part follows
    // the shadow.
    const Size inner = inner_.get().value_or(real_inner());
    if (!gtk_widget_get_visible(widget_)) return inner;
    return Size{inner.width + frame_extra_.width, inner.height + frame_extra_.height};
  });
}

Result<double> GtkMainWindow::scale_factor() {
  return ask<double>([this]() -> Result<double> { return static_cast<double>(scale()); });
}

Result<std::uintptr_t> GtkMainWindow::native_handle() {
  return ask<std::uintptr_t>([this]() -> Result<std::uintptr_t> {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (!window || !GDK_IS_X11_WINDOW(window)) return fail("the window has no X11 window");
    return static_cast<std::uintptr_t>(GDK_WINDOW_XID(window));
  });
}

Result<std::optional<ShellMonitor>> GtkMainWindow::current_monitor() {
  using Answer = std::optional<ShellMonitor>;
  auto position = outer_position();
  if (!position) return fail(position.error());
  auto size = outer_size();
  if (!size) return fail(size.error());
  return ask<Answer>([&]() -> Result<Answer> {
    // The monitor that holds most of the window; the one at its top-left corner when it lies
    // off every monitor.
    GdkDisplay* display = gtk_widget_get_display(widget_);
    Answer best;
    int64_t best_area = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(monitor, &g);
      const int s = gdk_monitor_get_scale_factor(monitor);
      const int64_t left = std::max<int64_t>(int64_t(g.x) * s, position->x);
      const int64_t top = std::max<int64_t>(int64_t(g.y) * s, position->y);
      const int64_t right =
          std::min<int64_t>(int64_t(g.x + g.width) * s, int64_t(position->x) + size->width);
      const int64_t bottom =
          std::min<int64_t>(int64_t(g.y + g.height) * s, int64_t(position->y) + size->height);
      const int64_t area = std::max<int64_t>(0, right - left) * std::max<int64_t>(0, bottom - top);
      if (area > best_area) {
        best_area = area;
        best = shell_.monitor_at({static_cast<int32_t>(g.x * s), static_cast<int32_t>(g.y * s)});
      }
    }
    if (!best) best = shell_.monitor_at(*position);
    return best;
  });
}

Result<bool> GtkMainWindow::page_at_window_size() {
  return ask<bool>([this]() -> Result<bool> {
    return page_size_ && *page_size_ == inner_.get().value_or(real_inner());
  });
}

void GtkMainWindow::page_changed_under_pointer() {
  if (!widget_ || !gtk_widget_get_mapped(content_)) return;
  GdkWindow* window = gtk_widget_get_window(content_);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  if (!pointer) return;
  double x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
  if (x < 0 || y < 0 || x >= gdk_window_get_width(window) || y >= gdk_window_get_height(window)) {
    return;
  }
  // The engine looks at what lies under the pointer when the pointer moves: it is told that the
  // pointer moved to where it is.
  int left = 0, top = 0;
  gdk_window_get_origin(window, &left, &top);
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(window));
  motion->motion.send_event = TRUE;
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.x_root = left + x;
  motion->motion.y_root = top + y;
  motion->motion.state = state;
  gdk_event_set_device(motion, pointer);
  gtk_widget_event(content_, motion);
  gdk_event_free(motion);
}

Status GtkMainWindow::show() {
  return operate([this]() -> Status {
    if (in_place_of_tray_) {
      in_place_of_tray_ = false;
      gtk_window_set_keep_above(GTK_WINDOW(widget_), above_);
      gtk_window_deiconify(GTK_WINDOW(widget_));
      return {};
    }
    if (!gtk_widget_get_visible(widget_) && hidden_position_) {
      // GTK forgets a hidden window's place, and the window manager would place it anew: ask
      // for the old one, which a window manager honours for a window that is being mapped.
      gtk_window_move(GTK_WINDOW(widget_), hidden_position_->x / scale(),
                      hidden_position_->y / scale());
      position_.set(*hidden_position_);
    }
    // The window manager forgets the stacking of a window it no longer manages.
    gtk_window_set_keep_above(GTK_WINDOW(widget_), above_);
    gtk_widget_show_all(widget_);
    return {};
  });
}

Status GtkMainWindow::hide() {
  return operate([this]() -> Status {
    if (!gtk_widget_get_visible(widget_) || in_place_of_tray_) return {};
    hidden_position_ = position_.get().value_or(real_position());
    // Hidden with no tray host to bring it back, the window would be lost: it goes to the
    // taskbar instead, where the window manager keeps it.
    const Tray* tray = shell_.tray();
    if (tray && !tray->shown()) {
      in_place_of_tray_ = true;
      gtk_window_iconify(GTK_WINDOW(widget_));
      if (wait_until_off_screen()) return {};
      // No window manager took it: nothing could bring it back from there either.
      in_place_of_tray_ = false;
    }
    gtk_widget_hide(widget_);
    (void)wait_until_off_screen();
    return {};
  });
}

namespace {

// Whether the window, or the frame a window manager put around it, is on the screen.
bool viewable(::Display* x, ::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  for (;;) {
    if (!XQueryTree(x, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    window = parent;
  }
  XWindowAttributes attributes;
  return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

// GDK keeps the unmap request in its own buffer until the main loop runs, and a window manager
// takes its frame down only once it has seen the unmap: a capture that starts right after a
// hide must find the window gone, so the request is pushed out and the frame waited for.
bool GtkMainWindow::wait_until_off_screen() {
  GdkWindow* window = gtk_widget_get_window(widget_);
  if (!window || !GDK_IS_X11_WINDOW(window)) return true;
  GdkDisplay* display = gdk_window_get_display(window);
  gdk_display_sync(display);
  ::Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window xid = GDK_WINDOW_XID(window);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    // The frame may go between two requests: its errors are expected.
    gdk_x11_display_error_trap_push(display);
    const bool shown = viewable(x, xid);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!shown) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Status GtkMainWindow::unminimize() {
  return operate([this]() -> Status {
    in_place_of_tray_ = false;
    gtk_window_deiconify(GTK_WINDOW(widget_));
    minimized_ = false;
    return {};
  });
}

Status GtkMainWindow::unmaximize() {
  return operate([this]() -> Status {
    gtk_window_unmaximize(GTK_WINDOW(widget_));
    maximized_.set(false);
    return {};
  });
}

Status GtkMainWindow::set_focus() {
  return operate([this]() -> Status {
    gtk_window_present(GTK_WINDOW(widget_));
    return {};
  });
}

Status GtkMainWindow::set_always_on_top(bool on) {
  return operate([this, on]() -> Status {
    above_ = on;
    gtk_window_set_keep_above(GTK_WINDOW(widget_), on);
    return {};
  });
}

Status GtkMainWindow::set_outer_position(Position position) {
  return operate([this, position]() -> Status {
    gtk_window_move(GTK_WINDOW(widget_), position.x / scale(), position.y / scale());
    position_.set(position);
    // A window off the screen comes back where it was last placed, not where it was hidden.
    if (!on_screen_ || returning_) hidden_position_ = position;
    ask_again_ = true;
    return {};
  });
}

Status GtkMainWindow::set_inner_size(Size size) {
  return operate([this, size]() mutable -> Status {
    if (size.width == 0 || size.height == 0) return fail("a window size must be at least 1 by 1");
    // The window system holds the window to its minimum size: so does the shadow.
    if (min_size_) {
      size.width =
          std::max(size.width, static_cast<uint32_t>(std::ceil(min_size_->width * scale())));
      size.height =
          std::max(size.height, static_cast<uint32_t>(std::ceil(min_size_->height * scale())));
    }
    const int width = std::max<int>(1, static_cast<int>(size.width / scale()));
    const int height = std::max<int>(1, static_cast<int>(size.height / scale()));
    inner_.set(size);
    if (!resizable_) apply_hints();
    gtk_window_resize(GTK_WINDOW(widget_), width, height);
    return {};
  });
}

Status GtkMainWindow::set_inner_size_logical(LogicalSize size) {
  // The scale is read where the size is set: on the main thread.
  return operate([this, size]() -> Status {
    return set_inner_size({static_cast<uint32_t>(std::lround(size.width * scale())),
                           static_cast<uint32_t>(std::lround(size.height * scale()))});
  });
}

Status GtkMainWindow::set_min_size_logical(std::optional<LogicalSize> size) {
  return operate([this, size]() -> Status {
    min_size_ = size;
    apply_hints();
    return {};
  });
}

Status GtkMainWindow::set_resizable(bool resizable) {
  return operate([this, resizable]() -> Status {
    resizable_ = resizable;
    apply_hints();
    return {};
  });
}

Status GtkMainWindow::set_decorations(bool decorated) {
  return operate([this, decorated]() -> Status {
    gtk_window_set_decorated(GTK_WINDOW(widget_), decorated);
    return {};
  });
}

Status GtkMainWindow::close() {
  if (!widget_) return fail(kClosed);
  // Always later, so the close request never runs inside the caller.
  return shell_.post([this] {
    if (widget_) gtk_window_close(GTK_WINDOW(widget_));
  });
}

Status GtkMainWindow::start_dragging() {
  return operate([this]() -> Status {
    GdkDisplay* display = gtk_widget_get_display(widget_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return fail("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(widget_), 1, x, y, gtk_get_current_event_time());
    return {};
  });
}

}  // namespace platform
