// The panel on a real desktop: the program's own steps (hiding for a capture, pinning, widget
// mode, the tray's return) on the real GTK shell under openbox on a private X server
// (with_desktop.sh), read back from the X server itself on a connection of the test's own.
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app_config.h"
#include "app_setup.h"
#include "capture_commands.h"
#include "monitors.h"
#include "open_output.h"
#include "panel_return.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/tray.h"
#include "platform/threaded_x.h"
#include "status_notifier_watcher.h"
#include "tests/support/x_window_facts.h"
#include "widget_mode.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

using namespace std::chrono_literals;

namespace {

// Solid root background, so that what a grab shows where the panel was is known.
constexpr unsigned long kRootColour = 0xff00ff;

// How long a step may take to reach the state it expects: a quiet machine needs a fraction of a
// second, one with every core busy a second or two. A fault fails each test at its first step
// that never comes, and the whole run still ends well within its own bound.
constexpr std::chrono::seconds kWindowBound{10};

// The panel as the X server shows it: on the screen or not, its outer rectangle (the window
// manager's frame included) and its inner size.
struct Look {
  bool shown = false;
  int x = 0, y = 0, width = 0, height = 0;
  int inner_width = 0, inner_height = 0;
  bool same_box(const Look& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
};

std::ostream& operator<<(std::ostream& out, const Look& look) {
  return out << (look.shown ? "shown " : "not shown ") << look.width << "x" << look.height << "+"
             << look.x << "+" << look.y << " (inner " << look.inner_width << "x"
             << look.inner_height << ")";
}

class PanelDesktop : public testing::Test {
 protected:
  PanelDesktop() {
    // As the program does: the engine's threads share Xlib with GTK.
    static const bool gtk = platform::init_threaded_x() && gtk_init_check(nullptr, nullptr);
    gtk_ = gtk;
    // A folder of each test's own: the web engine's helper processes of the test before may
    // still be writing into that test's folder for a moment after its shell has gone.
    static int tests = 0;
    data_ = std::filesystem::temp_directory_path() /
            fmt::format("pelmora-panel-desktop-{}-{}", getpid(), ++tests);
    std::filesystem::create_directories(data_);
    x_ = XOpenDisplay(nullptr);
  }

  ~PanelDesktop() override {
    // A test that failed in the middle of a recording leaves it running, and the program's
    // watchers wait for its end: it is stopped (once it has started, if it was starting), and the
    // watchers get a bounded time to end, so that the failure is reported instead of holding
    // the run.
    const auto watchers_ended = [&] {
      if (program_ && program_->app) {
        const RecorderStatus now = app().recorder.status();
        if (now.phase == RecordingPhase::recording || now.phase == RecordingPhase::paused) {
          app().recorder.control(now.session, now.version, "stop");
        }
      }
      std::lock_guard lock(threads_lock_);
      return watchers_ended_ == threads_.size();
    };
    if (!pump_until(watchers_ended, 60s)) {
      ADD_FAILURE() << "the program's watcher threads did not end";
      std::fflush(stdout);
      std::_Exit(1);
    }
    for (auto& thread : threads_) thread.join();
    // What the watchers handed to the main loop before they ended runs while the shell is there.
    for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
    shell_.reset();
    pump_for(100ms);
    tray_host_.reset();
    if (x_) XCloseDisplay(x_);
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }

  // `tray`: a tray host runs, so hiding withdraws the panel; without one it goes to the taskbar.
  void start(bool tray = false) {
    ASSERT_TRUE(gtk_ && x_) << "the test needs a display";
    if (tray) {
      tray_host_ = std::make_unique<TestWatcher>();
      ASSERT_TRUE(pump_until([&] { return tray_host_->owned(); })) << "no private session bus";
    }
    XSetWindowBackground(x_, DefaultRootWindow(x_), kRootColour);
    XClearWindow(x_, DefaultRootWindow(x_));
    XSync(x_, False);
    // Kept for the process: a recording's threads may outlive a test's last look at them.
    program_ = new Program;
    program_->environment.product_name = "Pelmora";
    program_->environment.handle_slot = nullptr;
    program_->environment.watcher_hooks.start_thread = [this](std::function<void()> body) {
      std::lock_guard lock(threads_lock_);
      threads_.emplace_back([this, body = std::move(body)] {
        body();
        ++watchers_ended_;
      });
    };
    platform::GtkShellOptions options;
    options.data_dir = data_;
    shell_ = std::make_unique<platform::GtkShell>(config::app_config(), program_hooks(*program_),
                                                  options);
    ASSERT_TRUE(shell_->start());
    ASSERT_TRUE(pump_until([&] { return viewable(); })) << "the panel never showed";
    ASSERT_TRUE(shown()) << "the panel never settled where the window manager put it";
    // The page tells the shell its view's size before anything it measures there, and the shell
    // sizes the panel only to a measurement it knows the size of: a test that fits the panel in
    // the page's place must not come before that word, which a busy machine may delay.
    ASSERT_TRUE(pump_until([&] {
      const auto told = panel().page_at_window_size();
      return told && told.value();
    })) << "the page never told its size";
  }

  App& app() { return *program_->app; }
  platform::Window& panel() { return shell_->main_window(); }

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (!g_main_context_iteration(nullptr, FALSE)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
      }
    }
    return true;
  }
  // GTK has handled every event the X server sent it up to now: what the window manager did is
  // known to the program too.
  void caught_up() {
    gdk_display_sync(gdk_display_get_default());
    const auto end = std::chrono::steady_clock::now() + kWindowBound;
    while (gdk_events_pending() && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
    }
  }
  void pump_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    pump_until([&] { return std::chrono::steady_clock::now() > end; }, time + 1s);
  }

  Window client() { return static_cast<Window>(panel().native_handle().value()); }
  // Shown, as the X server has it: the panel and every window around it are mapped.
  bool viewable() {
    XWindowAttributes a;
    return XGetWindowAttributes(x_, client(), &a) && a.map_state == IsViewable;
  }
  bool client_unmapped() {
    XWindowAttributes a;
    return XGetWindowAttributes(x_, client(), &a) && a.map_state == IsUnmapped;
  }
  // The outer rectangle as the X server has it: the panel's own place on the screen widened by
  // the frame extents the window manager puts on it.
  x_window_facts::Box outer() { return x_window_facts::outer_box(x_, client()); }
  Look look() {
    Look seen;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_, client(), &a)) return seen;
    seen.shown = a.map_state == IsViewable;
    seen.inner_width = a.width;
    seen.inner_height = a.height;
    const x_window_facts::Box box = outer();
    seen.x = box.x;
    seen.y = box.y;
    seen.width = box.width;
    seen.height = box.height;
    return seen;
  }
  // What the program itself answers about the panel's place and sizes.
  std::string program_says() {
    const auto position = panel().outer_position();
    const auto inner = panel().inner_size();
    const auto size = panel().outer_size();
    if (!position || !inner || !size) return "the program cannot tell";
    return "the program says " + std::to_string(size->width) + "x" + std::to_string(size->height) +
           "+" + std::to_string(position->x) + "+" + std::to_string(position->y) + " (inner " +
           std::to_string(inner->width) + "x" + std::to_string(inner->height) + ")";
  }
  // The window manager manages the shown panel as a normal window, and the program's own answers
  // agree with what the X server shows: nothing asked of the window manager is still under way,
  // and GTK has heard the outcome. A place reached on the way to another one is not in step.
  bool in_step(const Look& seen) {
    if (!seen.shown || wm_state_value() != 1) return false;
    if (property_longs(client(), "_NET_FRAME_EXTENTS").size() != 4) return false;
    // The frame covers what its extents say: a window manager that animates a window's return
    // from the taskbar moves and sizes the frame on its own meanwhile, the panel inside it.
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Window frame = top_level();
    if (!frame || !XGetGeometry(x_, frame, &root, &x, &y, &width, &height, &border, &depth)) {
      return false;
    }
    if (x != seen.x || y != seen.y || static_cast<int>(width + 2 * border) != seen.width ||
        static_cast<int>(height + 2 * border) != seen.height) {
      return false;
    }
    const auto position = panel().outer_position();
    const auto inner = panel().inner_size();
    return position && inner && *position == platform::Position{seen.x, seen.y} &&
           *inner == platform::Size{static_cast<std::uint32_t>(seen.inner_width),
                                    static_cast<std::uint32_t>(seen.inner_height)};
  }
  // The window right below the root that holds the panel: its frame, or the panel itself; none
  // when the frame went while it was looked for.
  Window top_level() { return x_window_facts::top_level(x_, client()); }
  // The window manager animates the panel's way back from the taskbar: its frame, only a title
  // bar high, travels from the screen's edge to where the panel stands, the panel inside it.
  bool animating() {
    const Look seen = look();
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Window frame = top_level();
    if (!seen.shown || !frame ||
        !XGetGeometry(x_, frame, &root, &x, &y, &width, &height, &border, &depth)) {
      return false;
    }
    return x != seen.x || y != seen.y || static_cast<int>(width + 2 * border) != seen.width ||
           static_cast<int>(height + 2 * border) != seen.height;
  }
  // Every part of the panel, frame included, lies on the screen.
  bool whole_on_screen(const Look& seen) {
    const int width = DisplayWidth(x_, DefaultScreen(x_));
    const int height = DisplayHeight(x_, DefaultScreen(x_));
    return seen.x >= 0 && seen.y >= 0 && seen.x + seen.width <= width &&
           seen.y + seen.height <= height;
  }
  // Waits, bounded, until the panel shows as `wanted` says and is in step; the failure tells
  // what the X server and the program showed last.
  testing::AssertionResult shows(const std::function<bool(const Look&)>& wanted,
                                 const std::string& what) {
    Look seen;
    const auto there = [&] { return wanted(seen = look()) && in_step(seen); };
    if (pump_until([&] { return there() && (caught_up(), there()); }, kWindowBound)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "wanted " << what << "; the X server shows " << seen << ", " << program_says();
  }
  // Shown with the outer rectangle of an earlier look.
  testing::AssertionResult shown_as(const Look& wanted) {
    std::ostringstream what;
    what << wanted;
    return shows([&](const Look& seen) { return seen.same_box(wanted); }, what.str());
  }
  // Shown with its outer corner at `place`, and with the inner size `inner` when given.
  testing::AssertionResult shown_at(platform::Position place,
                                    std::optional<platform::Size> inner = std::nullopt) {
    std::string what =
        "the outer corner at " + std::to_string(place.x) + "," + std::to_string(place.y);
    if (inner) {
      what += " and the inner size " + std::to_string(inner->width) + "x" +
              std::to_string(inner->height);
    }
    return shows(
        [&](const Look& seen) {
          return seen.x == place.x && seen.y == place.y &&
                 (!inner || (seen.inner_width == static_cast<int>(inner->width) &&
                             seen.inner_height == static_cast<int>(inner->height)));
        },
        what);
  }
  // Shown and in step, wherever it is.
  testing::AssertionResult shown() {
    return shows([](const Look&) { return true; }, "the panel shown");
  }
  // The panel and the frame around it are off the screen and the window manager has taken note:
  // the panel is withdrawn or iconified, and an iconify animation has ended.
  bool off_screen() {
    if (viewable()) return false;
    const Window top = top_level();
    if (!top) return false;
    XWindowAttributes frame{};
    // The frame may go between two requests: then it is off the screen too.
    if (XGetWindowAttributes(x_, top, &frame) && frame.map_state != IsUnmapped) return false;
    return wm_state_value() != 1;
  }
  testing::AssertionResult taken_off_screen() {
    if (pump_until([&] { return off_screen() && (caught_up(), off_screen()); }, kWindowBound)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "not off the screen: " << look() << ", WM_STATE " << wm_state_value();
  }
  std::vector<std::string> wm_state() {
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, client(), XInternAtom(x_, "_NET_WM_STATE", False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(x_, reinterpret_cast<Atom*>(data)[i]);
        names.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    return names;
  }
  std::vector<long> property_longs(Window window, const char* name) {
    return x_window_facts::property_longs(x_, window, name);
  }
  long property_long(Window window, const char* name) {
    const std::vector<long> values = property_longs(window, name);
    return values.empty() ? -1 : values.front();
  }
  // ICCCM's WM_STATE: 1 normal, 3 iconic; -1 when the window manager no longer manages it.
  long wm_state_value() { return property_long(client(), "WM_STATE"); }
  // What a taskbar does when its entry for the panel is clicked.
  void activate_like_a_taskbar() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = client();
    event.xclient.message_type = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, DefaultRootWindow(x_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(x_);
  }
  bool above() {
    for (const auto& name : wm_state()) {
      if (name == "_NET_WM_STATE_ABOVE") return true;
    }
    return false;
  }
  // How many pixels of the rectangle show the root's colour.
  long root_pixels(int x, int y, unsigned width, unsigned height) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return -1;
    long count = 0;
    for (unsigned row = 0; row < height; ++row) {
      for (unsigned column = 0; column < width; ++column) {
        // 32-bit pixels on the usual depth-24 TrueColor visual.
        const auto* line = reinterpret_cast<const std::uint32_t*>(
            image->data + static_cast<size_t>(row) * image->bytes_per_line);
        if ((line[column] & 0xffffff) == kRootColour) ++count;
      }
    }
    image->f.destroy_image(image);
    return count;
  }

  // A recording of `region` on the first monitor, as the page starts one.
  RecorderStatus record(const Region& region) {
    const auto videos = data_ / "videos";
    std::filesystem::create_directories(videos);
    const auto monitors = enumerate_monitors();
    EXPECT_FALSE(monitors.empty());
    auto started = commands::start(app(), panel(), app().recorder.status().version,
                                   monitors.front(), region, false, true, false, videos);
    EXPECT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(pump_until([&] { return app().recorder.status().frames >= 3; }, 60s));
    return app().recorder.status();
  }
  // Stops as the page does, waits for the file and answers the saved status.
  RecorderStatus stop() {
    const RecorderStatus now = app().recorder.status();
    auto stopped = commands::control(app(), panel(), now.session, now.version, "stop");
    EXPECT_TRUE(stopped.ok());
    EXPECT_TRUE(pump_until([&] { return !is_busy(app().recorder.status().phase); }, 60s));
    const RecorderStatus saved = app().recorder.status();
    EXPECT_EQ(saved.phase, RecordingPhase::saved) << saved.message;
    return saved;
  }
  // Every frame the recording holds, once each and in order, as RGB rows.
  static std::vector<std::vector<unsigned char>> frames_of(const std::filesystem::path& file,
                                                           const Region& region) {
    const std::string command = "ffmpeg -v error -i '" + file.string() +
                                "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -";
    std::vector<std::vector<unsigned char>> frames;
    FILE* decoder = popen(command.c_str(), "r");
    if (!decoder) return frames;
    std::vector<unsigned char> frame(size_t(region.width) * region.height * 3);
    while (fread(frame.data(), 1, frame.size(), decoder) == frame.size()) frames.push_back(frame);
    pclose(decoder);
    return frames;
  }
  // Pixels of a decoded frame that are clearly not the root's colour.
  static long foreign_pixels(const std::vector<unsigned char>& frame) {
    long count = 0;
    for (size_t i = 0; i + 2 < frame.size(); i += 3) {
      if (std::abs(frame[i] - 255) > 60 || frame[i + 1] > 60 || std::abs(frame[i + 2] - 255) > 60)
        ++count;
    }
    return count;
  }

  // The tooltip on the screen and its text; none when no tooltip shows.
  static std::optional<std::string> tooltip_text() {
    std::optional<std::string> text;
    std::function<void(GtkWidget*)> find_label = [&](GtkWidget* widget) {
      if (GTK_IS_LABEL(widget)) text = gtk_label_get_text(GTK_LABEL(widget));
      if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* node = children; node && !text; node = node->next) {
          find_label(GTK_WIDGET(node->data));
        }
        g_list_free(children);
      }
    };
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node && !text; node = node->next) {
      GtkWidget* window = GTK_WIDGET(node->data);
      const char* name = G_OBJECT_TYPE_NAME(window);
      if (name && std::string(name) == "GtkTooltipWindow" && gtk_widget_get_mapped(window)) {
        find_label(window);
        if (!text) text = "";
      }
    }
    g_list_free(windows);
    return text;
  }
  // A page of the program's origin in the panel at (300, 200), the pointer come to rest over it
  // as a user's does, and its tooltip shown.
  void rest_pointer_over(const char* html, const std::string& tooltip) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(panel().set_outer_position({300, 200}).ok());
    ASSERT_TRUE(shown_at({300, 200}));
    // The pointer must come to rest over the page that is meant: the engine looks at what lies
    // under the pointer only when the pointer moves. The program's own page loads first, so that
    // the end of its load is not taken for the end of this one.
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(shell_->view()); }, 60s));
    bool loaded = false;
    const gulong watch =
        g_signal_connect(shell_->view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded);
    webkit_web_view_load_html(shell_->view(), html, "app://localhost/index.html");
    const bool finished = pump_until([&] { return loaded; }, 60s);
    g_signal_handler_disconnect(shell_->view(), watch);
    ASSERT_TRUE(finished) << "the page never loaded";
    const x_window_facts::Box at = outer();
    for (int step = 0; step < 5; ++step) {
      XWarpPointer(x_, 0, DefaultRootWindow(x_), 0, 0, 0, 0, at.x + 100 + step, at.y + 120);
      XFlush(x_);
      pump_for(50ms);
    }
    ASSERT_TRUE(pump_until([&] { return tooltip_text() == tooltip; }, 30s))
        << "no tooltip to begin with: " << tooltip_text().value_or("(none)");
  }
  void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(shell_->view(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  std::unique_ptr<TestWatcher> tray_host_;
  bool gtk_ = false;
  std::filesystem::path data_;
  Display* x_ = nullptr;
  Program* program_ = nullptr;
  std::unique_ptr<platform::GtkShell> shell_;
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> watchers_ended_{0};
};

// The same with a tray host (hiding withdraws the panel) and without (it goes to the taskbar).
class PanelDesktopEitherWay : public PanelDesktop, public testing::WithParamInterface<bool> {
 protected:
  void start() {
    ASSERT_NO_FATAL_FAILURE(PanelDesktop::start(GetParam()));
    ASSERT_TRUE(pump_until([&] { return shell_->tray()->shown() == GetParam(); }))
        << (GetParam() ? "the icon never reached the tray host" : "an icon shown without a host");
  }
};
INSTANTIATE_TEST_SUITE_P(Tray, PanelDesktopEitherWay, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tray" : "NoTray"; });

TEST_P(PanelDesktopEitherWay, HidingForACaptureTakesThePanelOffTheScreenBeforeItReturns) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(panel().set_outer_position({200, 150}).ok());
  ASSERT_TRUE(shown_at({200, 150}));
  const Look shown = look();
  const long total = long(shown.width) * shown.height;
  const auto root_colour = [&] { return root_pixels(shown.x, shown.y, shown.width, shown.height); };
  // Drawn: a window not yet painted would show the root's colour as well.
  const auto drawn = [&] { return root_colour() < total / 10; };
  ASSERT_TRUE(pump_until(drawn)) << "the panel is on the screen before";

  for (int round = 0; round < 3; ++round) {
    // No main-loop turn between the hide and the looks: a capture starts right after it.
    ASSERT_TRUE(hide_panel_for_capture(panel()).ok());
    EXPECT_TRUE(client_unmapped()) << "round " << round;
    EXPECT_FALSE(viewable()) << "round " << round;
    EXPECT_EQ(root_colour(), total) << "round " << round;
    ASSERT_TRUE(panel().show().ok());
    ASSERT_TRUE(shown_as(shown)) << "round " << round;
    ASSERT_TRUE(pump_until(drawn)) << "not drawn again in round " << round;
  }
}

TEST_P(PanelDesktopEitherWay, APinnedPanelStaysOnTopThroughEveryHideAndShow) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(commands::pin(panel(), true).ok());
  ASSERT_TRUE(pump_until([&] { return above(); }));

  // Hidden for a capture and shown plainly at its end; hidden to the tray and brought back. The
  // window manager reads the stacking a window asks for when it takes the window in: once the
  // panel is in step again, what it shows is what stays.
  ASSERT_TRUE(hide_panel_for_capture(panel()).ok());
  ASSERT_TRUE(taken_off_screen());
  ASSERT_TRUE(panel().show().ok());
  ASSERT_TRUE(shown());
  EXPECT_TRUE(above()) << "after a capture";

  ASSERT_TRUE(panel().hide().ok());
  ASSERT_TRUE(taken_off_screen());
  show_main_window(app());
  ASSERT_TRUE(shown());
  EXPECT_TRUE(above()) << "back from the tray";

  ASSERT_TRUE(commands::pin(panel(), false).ok());
  ASSERT_TRUE(pump_until([&] { return !above(); }));
  ASSERT_TRUE(panel().hide().ok());
  ASSERT_TRUE(taken_off_screen());
  ASSERT_TRUE(panel().show().ok());
  ASSERT_TRUE(shown());
  EXPECT_FALSE(above()) << "unpinned stays unpinned";
}

TEST_P(PanelDesktopEitherWay, AHiddenPanelComesBackWhereItWasWithItsSize) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(panel().set_outer_position({720, 282}).ok());
  ASSERT_TRUE(panel().set_inner_size({520, 610}).ok());
  ASSERT_TRUE(shown_at({720, 282}, platform::Size{520, 610}));
  const Look before = look();
  for (int round = 0; round < 4; ++round) {
    if (round % 2 == 0) {
      ASSERT_TRUE(hide_panel_for_capture(panel()).ok());
    } else {
      ASSERT_TRUE(panel().hide().ok());
    }
    ASSERT_TRUE(taken_off_screen()) << "round " << round;
    if (round % 2 == 0) {
      ASSERT_TRUE(panel().show().ok());
    } else {
      show_main_window(app());
    }
    ASSERT_TRUE(shown_as(before)) << "round " << round;
    EXPECT_EQ(panel().outer_position().value(), (platform::Position{720, 282}));
    EXPECT_EQ(panel().inner_size().value(), (platform::Size{520, 610}));
  }
}

TEST_P(PanelDesktopEitherWay, TheWidgetBarOpensAndReturnsAtItsStoredPosition) {
  std::ofstream(data_ / "widget-position") << "303 898\n";
  ASSERT_NO_FATAL_FAILURE(start());
  const Look panel_look = look();
  ASSERT_TRUE(widget_mode(app(), panel(), true).ok());
  // Undecorated: the outer rectangle is the bar itself.
  ASSERT_TRUE(shown_at({303, 898}, platform::Size{244, 44}));
  EXPECT_EQ(look().width, 244);
  EXPECT_EQ(look().height, 44);

  ASSERT_TRUE(hide_widget(app(), panel()).ok());
  EXPECT_FALSE(viewable());
  ASSERT_TRUE(taken_off_screen());
  show_main_window(app());
  ASSERT_TRUE(shown_at({303, 898}, platform::Size{244, 44}));

  // A stored place below the screen's bottom: the bar stays inside the work area.
  ASSERT_TRUE(widget_mode(app(), panel(), false).ok());
  ASSERT_TRUE(shown_as(panel_look)) << "the panel back from the bar";
  std::ofstream(data_ / "widget-position") << "303 5000\n";
  ASSERT_TRUE(widget_mode(app(), panel(), true).ok());
  EXPECT_TRUE(shown_at({303, 1080 - 44}, platform::Size{244, 44}));
}

TEST_F(PanelDesktop, FileDialogsOpenInTheFolderGivenNotTheWorkingFolder) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto folder = data_ / "clips";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(data_ / "launched-here");
  const auto launched_from = std::filesystem::current_path();
  std::filesystem::current_path(data_ / "launched-here");
  // Where the chooser that is open now shows; it is then cancelled.
  const auto opened_in = [&](auto ask) {
    auto answer = std::async(std::launch::async, ask);
    std::string shown;
    EXPECT_TRUE(pump_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* node = windows; node && shown.empty(); node = node->next) {
        if (!GTK_IS_FILE_CHOOSER(node->data) || !gtk_widget_get_mapped(GTK_WIDGET(node->data)))
          continue;
        if (gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(node->data))) {
          shown = current;
          g_free(current);
          gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_CANCEL);
        }
      }
      g_list_free(windows);
      return !shown.empty();
    }));
    EXPECT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return shown;
  };
  EXPECT_EQ(opened_in([&] { return shell_->pick_folder(folder); }), folder.string());
  EXPECT_EQ(opened_in([&] {
              return shell_->save_file({"mp4", "mp4"}, "a.mp4", folder);
            }),
            folder.string());
  // A folder that is gone: the home folder, still not the working folder.
  EXPECT_EQ(opened_in([&] { return shell_->pick_folder(data_ / "gone"); }), g_get_home_dir());
  std::filesystem::current_path(launched_from);
}

// No file manager service runs on the private bus, and at first no program opens folders.
TEST_F(PanelDesktop, RevealOpensTheFolderWhereNoFileManagerAnswersAndSaysWhenNothingCan) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data_home && config_home) << "run through with_desktop.sh";
  const auto applications = std::filesystem::path(data_home) / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(config_home);
  const auto videos = data_ / "videos";
  std::filesystem::create_directories(videos);
  const auto clip = videos / "화면녹화_20260101_120000.webm";
  std::ofstream(clip) << "x";
  std::ofstream(data_ / "recordings-v1.json")
      << R"({"last":")" << clip.string() << R"(","pending":[]})";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(app().recorder.status().last, clip);

  auto revealed = open_output(app(), true, std::nullopt);
  ASSERT_FALSE(revealed.ok());
  EXPECT_EQ(revealed.error(), "No application is registered as handling this file");

  // A program for folders appears, as a desktop's file manager would install it.
  const auto opened = data_ / "opened";
  const auto opener = data_ / "opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" \"${" << platform::kQuietMemoryWatch
                        << "-inherited nothing}\" >> " << opened.string() << "\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  std::ofstream(applications / "pelmora-test-folders.desktop")
      << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << opener.string()
      << " %u\nMimeType=inode/directory;\n";
  std::ofstream(std::filesystem::path(config_home) / "mimeapps.list")
      << "[Default Applications]\ninode/directory=pelmora-test-folders.desktop\n";
  // As the program runs: its own web engine quieted, which the opened program must not inherit.
  setenv(platform::kQuietMemoryWatch, "1", 1);
  ASSERT_TRUE(pump_until([&] { return open_output(app(), true, std::nullopt).ok(); }));
  unsetenv(platform::kQuietMemoryWatch);
  std::string line, environment;
  ASSERT_TRUE(pump_until(
      [&] {
        std::ifstream written(opened);
        return std::getline(written, line) && std::getline(written, environment) && !written.eof();
      },
      30s));
  EXPECT_NE(line.find(videos.string()), std::string::npos) << line;
  EXPECT_EQ(line.find(".webm"), std::string::npos) << "the folder, not the file: " << line;
  EXPECT_EQ(environment, "inherited nothing");
}

// The private desktop has no tray host: no StatusNotifier watcher, no XEmbed system tray.
TEST_F(PanelDesktop, WithoutATrayHostHidingGoesToTheTaskbarUntilATrayAppears) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_FALSE(shell_->tray()->shown());
  ASSERT_TRUE(hide_widget(app(), panel()).ok());  // outside widget mode: nothing
  ASSERT_TRUE(panel().hide().ok());
  EXPECT_FALSE(viewable());
  EXPECT_FALSE(panel().is_visible().value());
  ASSERT_TRUE(pump_until([&] { return wm_state_value() == 3; })) << "iconic, still managed";

  // The window manager's own iconify animation ends first, as it would for a user.
  ASSERT_TRUE(taken_off_screen());
  activate_like_a_taskbar();
  ASSERT_TRUE(pump_until([&] { return viewable() && panel().is_visible().value(); }));
  EXPECT_EQ(wm_state_value(), 1);

  // A system tray starts: the icon docks there, and hiding hides for real again.
  pid_t tray = 0;
  const char* argv[] = {"tint2", nullptr};
  ASSERT_EQ(posix_spawnp(&tray, "tint2", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Ended however the test ends: a tray left running would hold the run's output open. Asked
  // first, so that it hands the icons it holds back to the desktop.
  struct Ended {
    pid_t pid;
    ~Ended() {
      kill(pid, SIGTERM);
      bool reaped = false;
      for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = waitpid(pid, nullptr, WNOHANG) == pid;
        if (!reaped) std::this_thread::sleep_for(100ms);
      }
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } ended{tray};
  const bool docked = pump_until([&] { return shell_->tray()->shown(); }, 20s);
  if (docked) {
    // The tray's own window may make the window manager move the panel aside first.
    ASSERT_TRUE(shown());
    ASSERT_TRUE(panel().hide().ok());
    EXPECT_FALSE(viewable());
    ASSERT_TRUE(taken_off_screen());
    EXPECT_NE(wm_state_value(), 3) << "withdrawn, not iconic";
    ASSERT_TRUE(panel().show().ok());
    EXPECT_TRUE(pump_until([&] { return viewable(); }));
  }
  EXPECT_TRUE(docked) << "the icon never docked in the tray that appeared";
}

// The tray's owner hears of every host that comes or goes, so nothing has to ask it again.
TEST_F(PanelDesktop, ATrayHostThatComesAndGoesIsToldEachTime) {
  ASSERT_TRUE(gtk_ && x_) << "the test needs a display";
  std::vector<bool> told;
  platform::TraySpec spec;
  spec.tooltip = "Pelmora";
  spec.menu = {{"show", "Pelmora 열기", true}};
  spec.on_shown_changed = [&](bool shown) { told.push_back(shown); };
  auto tray = platform::Tray::create(config::app_config(), spec);
  ASSERT_TRUE(tray.ok()) << tray.error();
  ASSERT_FALSE(tray.value()->shown());
  tray_host_ = std::make_unique<TestWatcher>();
  ASSERT_TRUE(pump_until([&] { return !told.empty(); })) << "a watcher came, nothing was told";
  ASSERT_TRUE(pump_until([&] { return !tray_host_->item().empty(); })) << "never registered";
  tray_host_.reset();
  ASSERT_TRUE(pump_until([&] { return told.size() >= 2; })) << "the watcher went, nothing told";
  // Nothing more comes: a while of quiet is the one way to see that.
  pump_for(700ms);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_FALSE(tray.value()->shown());
}

TEST_F(PanelDesktop, AStatusNotifierWatcherThatStartsLaterGetsTheIcon) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_FALSE(shell_->tray()->shown());
  EXPECT_STREQ(shell_->tray()->kind(), "xembed");
  tray_host_ = std::make_unique<TestWatcher>();
  ASSERT_TRUE(pump_until([&] { return shell_->tray()->shown(); }));
  EXPECT_STREQ(shell_->tray()->kind(), "sni");
  ASSERT_TRUE(panel().hide().ok());
  ASSERT_TRUE(taken_off_screen());
  EXPECT_NE(wm_state_value(), 3) << "withdrawn to the tray, not iconic";
}

// Frame 0 of a whole-monitor recording started from the visible panel, decoded.
TEST_F(PanelDesktop, AWholeMonitorCaptureStartedFromThePanelNeverShowsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(panel().set_outer_position({200, 150}).ok());
  ASSERT_TRUE(shown_at({200, 150}));
  const Look shown = look();
  const auto videos = data_ / "videos";
  std::filesystem::create_directories(videos);
  const auto monitors = enumerate_monitors();
  ASSERT_FALSE(monitors.empty());
  const Monitor target = monitors.front();
  const Region whole{0, 0, static_cast<std::uint32_t>(target.width),
                     static_cast<std::uint32_t>(target.height)};
  auto started = commands::start(app(), panel(), app().recorder.status().version, target, whole,
                                 false, true, false, videos);
  ASSERT_TRUE(started.ok()) << started.error();
  const std::uint64_t session = started.value().session;
  EXPECT_EQ(app().hidden_capture.session.load(), session);
  ASSERT_TRUE(pump_until([&] { return app().recorder.status().frames >= 3; }, 60s));

  // Back from the taskbar as from the tray: the capture is paused.
  activate_like_a_taskbar();
  ASSERT_TRUE(pump_until([&] { return app().recorder.status().pause_taken && viewable(); }, 30s));
  const RecorderStatus paused = app().recorder.status();
  EXPECT_EQ(paused.phase, RecordingPhase::paused);

  app().recorder.control(session, paused.version, "stop");
  ASSERT_TRUE(pump_until([&] { return !is_busy(app().recorder.status().phase); }, 60s));
  const RecorderStatus saved = app().recorder.status();
  ASSERT_EQ(saved.phase, RecordingPhase::saved) << saved.message;
  ASSERT_TRUE(pump_until([&] { return app().hidden_capture.session.load() == 0; }));

  const std::string command =
      "ffmpeg -v error -i '" + saved.last->string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
  FILE* decoder = popen(command.c_str(), "r");
  ASSERT_TRUE(decoder);
  std::vector<unsigned char> frame(size_t(target.width) * target.height * 3);
  const size_t read = fread(frame.data(), 1, frame.size(), decoder);
  pclose(decoder);
  ASSERT_EQ(read, frame.size());
  // Where the panel stood, inside its edges (the encoder blurs them): the root's colour only.
  long panel_like = 0, looked = 0;
  for (int y = shown.y + 8; y < shown.y + shown.height - 8; ++y) {
    for (int x = shown.x + 8; x < shown.x + shown.width - 8; ++x) {
      const unsigned char* p = &frame[(size_t(y) * target.width + x) * 3];
      ++looked;
      if (std::abs(p[0] - 255) > 40 || p[1] > 40 || std::abs(p[2] - 255) > 40) ++panel_like;
    }
  }
  EXPECT_EQ(panel_like, 0) << "of " << looked << " pixels";
}

// The widget bar during a recording of a rectangle that it lies outside of: shown, and its
// pause and stop work; moved into the rectangle it hides at once and returns at the end.
TEST_P(PanelDesktopEitherWay, TheWidgetBarStaysAtHandOutsideTheRecordedRectangle) {
  std::ofstream(data_ / "widget-position") << "1400 900\n";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(widget_mode(app(), panel(), true).ok());
  ASSERT_TRUE(shown_at({1400, 900}, platform::Size{244, 44}));
  const Region rectangle{0, 0, 640, 360};
  RecorderStatus now = record(rectangle);
  EXPECT_TRUE(viewable()) << "hidden although outside the rectangle";
  EXPECT_EQ(app().hidden_capture.session.load(), 0u);

  auto paused = commands::control(app(), panel(), now.session, now.version, "pause");
  ASSERT_TRUE(paused.ok());
  EXPECT_EQ(paused.value().phase, RecordingPhase::paused);
  auto resumed = commands::control(app(), panel(), now.session, paused.value().version, "resume");
  ASSERT_TRUE(resumed.ok());
  EXPECT_EQ(resumed.value().phase, RecordingPhase::recording);
  // What the resume set going has run once the recording takes frames again.
  const std::uint64_t resumed_at = app().recorder.status().frames;
  ASSERT_TRUE(pump_until([&] { return app().recorder.status().frames >= resumed_at + 3; }, 60s));
  EXPECT_TRUE(viewable()) << "hidden by the resume";
  RecorderStatus saved = stop();
  auto frames = frames_of(*saved.last, rectangle);
  ASSERT_GT(frames.size(), 2u);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(foreign_pixels(frames[i]), 0) << i;

  // Moved into the rectangle as the user or another program moves it. The recorder counts a
  // frame once it has taken it from the screen, so frames counted before the move cannot show the
  // bar, and frames taken after the count that was read once the X server had it hidden must not.
  now = record(rectangle);
  ASSERT_TRUE(viewable());
  const std::uint64_t moved_at = app().recorder.status().frames;
  XMoveWindow(x_, client(), 200, 150);
  XFlush(x_);
  ASSERT_TRUE(pump_until([&] { return !viewable(); }, 5s)) << "still shown in the picture";
  const std::uint64_t hidden_at = app().recorder.status().frames;
  EXPECT_EQ(app().hidden_capture.session.load(), now.session);
  ASSERT_TRUE(pump_until([&] { return app().recorder.status().frames >= hidden_at + 20; }, 60s));
  saved = stop();
  ASSERT_TRUE(pump_until([&] { return viewable(); })) << "not back after the recording";
  frames = frames_of(*saved.last, rectangle);
  ASSERT_FALSE(frames.empty());
  // At most one run of frames shows it, no longer than the frames taken while it could be seen
  // (a busy machine may skip frames, never reorder them), and the last frame, taken after the
  // hide, does not.
  std::vector<size_t> showing;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (foreign_pixels(frames[i]) > 100) showing.push_back(i);
  }
  if (!showing.empty()) {
    EXPECT_EQ(showing.back() - showing.front() + 1, showing.size()) << "shown again later";
    EXPECT_LE(showing.size(), hidden_at - moved_at + 1) << "shown after it was hidden";
    EXPECT_LT(showing.back() + 1, frames.size()) << "still shown at the end";
  }
  EXPECT_EQ(app().hidden_capture.session.load(), 0u);
}

TEST_P(PanelDesktopEitherWay, AWholeMonitorRecordingHidesTheWidgetBarUntilItEnds) {
  std::ofstream(data_ / "widget-position") << "1400 900\n";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(widget_mode(app(), panel(), true).ok());
  ASSERT_TRUE(shown_at({1400, 900}, platform::Size{244, 44}));
  const Look bar = look();
  const auto monitors = enumerate_monitors();
  ASSERT_FALSE(monitors.empty());
  const RecorderStatus now = record({0, 0, static_cast<std::uint32_t>(monitors.front().width),
                                     static_cast<std::uint32_t>(monitors.front().height)});
  EXPECT_FALSE(viewable());
  EXPECT_EQ(app().hidden_capture.session.load(), now.session);
  stop();
  EXPECT_TRUE(shown_as(bar));
}

// Each way a recording is started and ended, and where the panel is when it ends: it comes
// back with the size and at the place it had before.
TEST_P(PanelDesktopEitherWay, ThePanelComesBackInPlaceAfterEveryKindOfRecording) {
  // The widget bar stands elsewhere than the panel.
  std::ofstream(data_ / "widget-position") << "1400 900\n";
  ASSERT_NO_FATAL_FAILURE(start());
  // Where a user left it. Not 720,297: that is where the inside of the panel starts as the window
  // manager first places it, and openbox takes a move there for an old application's mistake (a
  // move to its own inside's place) and leaves the window where it was.
  ASSERT_TRUE(panel().set_outer_position({700, 297}).ok());
  ASSERT_TRUE(shown_at({700, 297}));
  const Look before = look();
  const platform::Size inner = panel().inner_size().value();
  const auto monitors = enumerate_monitors();
  ASSERT_FALSE(monitors.empty());
  const Region whole{0, 0, static_cast<std::uint32_t>(monitors.front().width),
                     static_cast<std::uint32_t>(monitors.front().height)};
  // The page's restore can come before or after the capture's own return of the panel.
  for (const bool page_first : {false, true})
    for (const std::string kind : {"panel", "widget bar", "shortcut", "tray"}) {
      SCOPED_TRACE(kind + (page_first ? ", the page first" : ""));
      if (kind == "widget bar") {
        ASSERT_TRUE(widget_mode(app(), panel(), true).ok());
        ASSERT_TRUE(shown_at({1400, 900}, platform::Size{244, 44}));
      }
      RecorderStatus now = record(whole);
      EXPECT_FALSE(viewable());
      if (kind == "tray") {
        // Shown where it was once the capture has taken the pause.
        show_main_window(app());
        ASSERT_TRUE(pump_until([&] { return viewable(); }, 30s));
        ASSERT_TRUE(shown_as(before));
      }
      if (kind == "shortcut") {
        // The stop comes while the panel is hidden and the page is not looked at.
        ASSERT_TRUE(taken_off_screen());
      }
      const RecorderStatus saved = stop();
      if (!page_first) {
        ASSERT_TRUE(pump_until([&] { return app().hidden_capture.session.load() == 0; }));
        ASSERT_TRUE(shown()) << "the capture's own return";
      }
      auto restored = commands::restore_stopped_panel(app(), panel(), saved.session);
      ASSERT_TRUE(restored.ok()) << restored.error();
      EXPECT_TRUE(restored.value());
      // The page, back in panel mode, fits the height to its content at once and again once
      // the window is shown.
      ASSERT_TRUE(fit_panel_height(app(), panel(), inner.height).ok());
      ASSERT_TRUE(pump_until([&] { return viewable(); }));
      ASSERT_TRUE(fit_panel_height(app(), panel(), inner.height).ok());
      ASSERT_TRUE(shown());
      ASSERT_TRUE(fit_panel_height(app(), panel(), inner.height).ok());
      ASSERT_TRUE(shown_as(before));
    }
}

// Back from the taskbar after a whole-monitor recording, stopped or brought back during it, the
// panel stands where it stood, at the height its page asks for: the page fits its height the
// moment it sees itself shown, while the window manager still animates the way back. Where it
// stood near the screen's right edge too, and all of it on the screen.
TEST_F(PanelDesktop, BackFromTheTaskbarThePanelKeepsItsPlaceWhileTheWayBackIsAnimated) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto monitors = enumerate_monitors();
  ASSERT_FALSE(monitors.empty());
  const Region whole{0, 0, static_cast<std::uint32_t>(monitors.front().width),
                     static_cast<std::uint32_t>(monitors.front().height)};
  const std::uint32_t grown = panel().inner_size().value().height + 136;
  int looked_during_the_animation = 0;
  for (const platform::Position place : {platform::Position{719, 277}, {1380, 100}}) {
    // Again while the program never looked during the animation at this place: on a busy
    // machine the look can come after it.
    const int looked_before = looked_during_the_animation;
    for (int round = 0; round < 4 && looked_during_the_animation == looked_before; ++round) {
      for (const std::string way : {"stopped", "brought back"}) {
        SCOPED_TRACE(way + " at " + std::to_string(place.x) + "," + std::to_string(place.y));
        ASSERT_TRUE(panel().set_outer_position(place).ok());
        ASSERT_TRUE(shown_at(place));
        const std::uint32_t width = panel().inner_size().value().width;
        record(whole);
        ASSERT_TRUE(taken_off_screen());
        if (way == "stopped") {
          stop();
        } else {
          activate_like_a_taskbar();
        }
        // The page sees itself shown once the program has heard of the map, and fits its height.
        ASSERT_TRUE(pump_until([&] { return viewable(); }, kWindowBound));
        caught_up();
        if (animating()) ++looked_during_the_animation;
        ASSERT_TRUE(fit_panel_height(app(), panel(), grown).ok());
        ASSERT_TRUE(shown_at(place, platform::Size{width, grown}));
        EXPECT_TRUE(whole_on_screen(look())) << look();
        if (way == "brought back") {
          ASSERT_TRUE(pump_until([&] { return app().recorder.status().pause_taken; }, 60s));
          stop();
          ASSERT_TRUE(pump_until([&] { return app().hidden_capture.session.load() == 0; }));
          ASSERT_TRUE(shown_at(place, platform::Size{width, grown}));
        }
      }
    }
  }
  // The moment that matters was seen at least once: a program that reads the frame's place
  // then moves the panel to where the animation passes.
  EXPECT_GT(looked_during_the_animation, 0);
}

// Shown for what was there, the tooltip goes when a new size (a switch between the panel and
// the widget bar) puts something else under the pointer.
TEST_F(PanelDesktop, ATooltipGoesWhenTheWindowChangesSize) {
  // The page's whole area carries a title, as the bar's buttons do.
  ASSERT_NO_FATAL_FAILURE(rest_pointer_over(
      "<html style=\"height:100%\" title=\"일시정지 (Ctrl+Shift+F10)\"><body></body></html>",
      "일시정지 (Ctrl+Shift+F10)"));
  ASSERT_TRUE(panel().set_inner_size({520, 420}).ok());
  EXPECT_TRUE(pump_until([&] { return !tooltip_text(); }, 10s)) << "the tooltip stayed";
}

// A click changes what the button under the still pointer does: its tooltip says the new thing,
// and goes with a title that goes.
TEST_F(PanelDesktop, ATooltipFollowsTheTitleOfTheControlUnderAStillPointer) {
  ASSERT_NO_FATAL_FAILURE(rest_pointer_over(
      "<html style=\"height:100%\"><body style=\"margin:0;height:100%\">"
      "<button id=\"b\" style=\"width:100%;height:100%\" title=\"일시정지 (Ctrl+Shift+F10)\">"
      "Ⅱ</button></body></html>",
      "일시정지 (Ctrl+Shift+F10)"));
  for (const std::string title : {"숨기고 재개 (Ctrl+Shift+F10)", "중지", ""}) {
    SCOPED_TRACE(title);
    run_script("document.getElementById('b').title = '" + title + "';");
    const std::optional<std::string> wanted =
        title.empty() ? std::nullopt : std::optional<std::string>(title);
    EXPECT_TRUE(pump_until([&] { return tooltip_text() == wanted; }, 20s))
        << "shows " << tooltip_text().value_or("(none)");
  }
}

}  // namespace
