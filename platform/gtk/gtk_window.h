// The window "main" on GTK: every operation in physical pixels, with a shadow of the geometry
// last asked for, since X11 carries out moves and resizes later than the call returns.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <chrono>

#include "platform/gtk/gtk_shell.h"

namespace platform {

class GtkMainWindow : public Window {
 public:
  GtkMainWindow(GtkShell& shell, const WindowConfig& config, GtkWidget* content);
  ~GtkMainWindow() override;

  const std::string& label() const override { return label_; }
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Result<Position> outer_position() override;
  Result<Size> inner_size() override;
  Result<Size> outer_size() override;
  Result<double> scale_factor() override;
  Result<std::uintptr_t> native_handle() override;
  Result<std::optional<ShellMonitor>> current_monitor() override;
  Result<bool> page_at_window_size() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status unmaximize() override;
  Status set_focus() override;
  Status set_always_on_top(bool on) override;
  Status set_outer_position(Position position) override;
  Status set_inner_size(Size size) override;
  Status set_inner_size_logical(LogicalSize size) override;
  Status set_min_size_logical(std::optional<LogicalSize> size) override;
  Status set_resizable(bool resizable) override;
  Status set_decorations(bool decorated) override;
  Status close() override;
  Status start_dragging() override;

  // The size of the page's view as the page itself last saw it, physical pixels.
  void page_resized(Size size) { page_size_ = size; }
  // Has the web engine look again at what lies under a still pointer, so that the tooltip shown
  // there follows the page's change or goes.
  void page_changed_under_pointer();

  GtkWindow* gtk_window() const { return GTK_WINDOW(widget_); }
  bool destroyed() const { return widget_ == nullptr; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_query_tooltip(GtkWidget*, int, int, gboolean, GtkTooltip*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);

  // Runs a window operation on the main thread: at once there, handed over from elsewhere.
  Status operate(std::function<Status()> operation);
  template <class T>
  Result<T> ask(std::function<Result<T>()> query);
  Status alive() const;

  int scale() const;
  // Where the window is: where it rests, as far as the window system has told.
  Position real_position() const;
  // Where the X server shows the frame now, wherever a window manager's animation has taken it.
  Position live_position() const;
  // The left and top of the frame the window manager puts around the window.
  Position frame_offset() const;
  // Takes what a configure report says about where the window manager has put the window.
  void heard_placed(const GdkEventConfigure& event);
  Size real_inner() const;
  void apply_hints();
  // Pushes a hide out to the X server and waits, bounded, until the window and its frame are
  // off the screen; false when they are still there.
  bool wait_until_off_screen();

  GtkShell& shell_;
  std::string label_;
  GtkWidget* widget_;
  GtkWidget* content_ = nullptr;  // the page's view, owned by the window

  // What the last operations asked for, until the window system reports it or it expires, half
  // a second after the request. `patient`: half a second after the window system first answered
  // with something else instead, since a busy window manager may take longer than that to answer
  // at all; and five seconds after the request at the latest, since a request the window manager
  // ignores, or one for the size the window already has, gets no answer.
  template <class T, bool patient = false>
  struct Shadow {
    std::optional<T> value;
    std::chrono::steady_clock::time_point since;
    std::optional<std::chrono::steady_clock::time_point> answered;
    void set(T v) {
      value = v;
      since = std::chrono::steady_clock::now();
      answered.reset();
    }
    void heard() {
      if (!answered) answered = std::chrono::steady_clock::now();
    }
    std::optional<T> get() {
      const auto now = std::chrono::steady_clock::now();
      const auto from = patient ? answered : std::optional(since);
      if (value && ((from && now - *from > std::chrono::milliseconds(500)) ||
                    (patient && now - since > std::chrono::seconds(5)))) {
        value.reset();
      }
      return value;
    }
  };
  Shadow<Position> position_;
  Shadow<Size, true> inner_;
  std::optional<Size> page_size_;
  Shadow<bool> maximized_;
  bool minimized_ = false;
  bool resizable_ = true;
  std::optional<LogicalSize> min_size_;
  // The hints last given to the window manager: mask, minimum and maximum size.
  std::array<int, 5> applied_hints_{-1, 0, 0, 0, 0};
  std::optional<Position> last_reported_;
  // Pinned on top by the program; kept across hiding, which the window manager forgets.
  bool above_ = false;
  // The last move may be asked for once more when the window system held it.
  bool ask_again_ = false;
  // The outer position the window had when it was last hidden, or was given while off the
  // screen: where it comes back.
  std::optional<Position> hidden_position_;
  // Mapped by the window system (GTK's own map state changes before the window manager's).
  bool on_screen_ = false;
  // Mapped again, but not yet seen where it rests: the window manager may still be animating
  // its way back.
  bool returning_ = false;
  // What the window manager's frame adds to the inner size, as last reported.
  Size frame_extra_;
  // The inner size (logical) of the last report.
  std::optional<Size> reported_size_;
  // Hidden while no tray host shows the icon: iconified, in the taskbar.
  bool in_place_of_tray_ = false;
  // No tooltip shows from a change of size until the pointer moves.
  bool tooltip_held_ = false;
};

}  // namespace platform
