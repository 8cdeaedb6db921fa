// Where the panel comes back after a recording stopped with the record shortcut. Drives the real
// program (started by run.sh on a private desktop): chooses the screen with the region selector
// (Ctrl+Shift+F8 and a drag over all of it: 1918x1078, the selector keeps even sizes), places the
// panel, then starts and stops recordings with Ctrl+Shift+F9 pressed through XTest, and reads the
// panel's place from the X server after each stop, with the time of every change, until it rests.
//
//   panel_return_bench --window ID --videos DIR --at X,Y [--stops N] [--timeline wrong|all]
//                      [--way key|taskbar]
//
// One line per stop: where the panel rests, when it got there (from the stop key), whether that
// is where it stood and whether all of it is on the screen. With --way taskbar the panel is
// first brought back during each recording as a taskbar does it, which is judged the same way. With
// --timeline, what the X server showed meanwhile: the panel's outer place (its own place widened by
// its frame extents), the frame window's geometry, and the events the panel's window received
// (configure events, synthetic ones marked, map, unmap and window-manager state), each with its
// time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x_window_facts.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

using x_window_facts::Box;

struct Options {
  Window window = 0;
  std::filesystem::path videos;
  int at_x = 0, at_y = 0;
  int stops = 10;
  std::string timeline = "wrong";
  int quiet_ms = 1000;
  int limit_ms = 8000;
  std::string way = "key";
};

class Desk {
 public:
  Desk(Display* x, Window client) : x_(x), client_(client), root_(DefaultRootWindow(x)) {
    XSelectInput(x_, client_, StructureNotifyMask | PropertyChangeMask);
    XSelectInput(x_, root_, SubstructureNotifyMask);
    XSync(x_, False);
  }

  long wm_state() {
    const auto values = x_window_facts::property_longs(x_, client_, "WM_STATE");
    return values.empty() ? -1 : values.front();
  }

  // The panel's own place on the screen widened by the frame extents its window manager set.
  Box outer() { return x_window_facts::outer_box(x_, client_); }

  // The window right below the root that holds the panel (its frame), and its geometry.
  std::optional<Box> frame() {
    const Window top = x_window_facts::top_level(x_, client_);
    XWindowAttributes a{};
    if (!top || !XGetWindowAttributes(x_, top, &a)) return std::nullopt;
    return Box{a.map_state == IsViewable, a.x, a.y, a.width + 2 * a.border_width,
               a.height + 2 * a.border_width};
  }

  // What the window received since the last call, one text per event.
  std::vector<std::string> events() {
    std::vector<std::string> said;
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
      char line[256];
      line[0] = 0;
      if (e.type == ConfigureNotify && e.xconfigure.window == client_ &&
          e.xconfigure.event == client_) {
        std::snprintf(line, sizeof line, "client configure%s %d,%d %dx%d",
                      e.xconfigure.send_event ? " (synthetic)" : "", e.xconfigure.x, e.xconfigure.y,
                      e.xconfigure.width, e.xconfigure.height);
      } else if (e.type == MapNotify && e.xmap.window == client_ && e.xmap.event == client_) {
        std::snprintf(line, sizeof line, "client mapped");
      } else if (e.type == UnmapNotify && e.xunmap.window == client_ && e.xunmap.event == client_) {
        std::snprintf(line, sizeof line, "client unmapped");
      } else if (e.type == PropertyNotify && e.xproperty.window == client_) {
        char* name = XGetAtomName(x_, e.xproperty.atom);
        if (name && (!std::strcmp(name, "WM_STATE") || !std::strcmp(name, "_NET_WM_STATE"))) {
          std::snprintf(line, sizeof line, "%s changed (WM_STATE %ld)", name, wm_state());
        }
        if (name) XFree(name);
      }
      if (line[0]) said.emplace_back(line);
    }
    return said;
  }

  void press_record_key() {
    const KeyCode control = XKeysymToKeycode(x_, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(x_, XK_Shift_L);
    const KeyCode f9 = XKeysymToKeycode(x_, XK_F9);
    for (KeyCode key : {control, shift, f9}) XTestFakeKeyEvent(x_, key, True, CurrentTime);
    for (KeyCode key : {f9, shift, control}) XTestFakeKeyEvent(x_, key, False, CurrentTime);
    XFlush(x_);
  }

  // Ctrl+Shift+F8 opens the region selector; a drag over the whole screen chooses all of it
  // that the selector takes (it keeps even sizes).
  bool choose_whole_screen() {
    const KeyCode control = XKeysymToKeycode(x_, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(x_, XK_Shift_L);
    const KeyCode f8 = XKeysymToKeycode(x_, XK_F8);
    // Pressed again while the page has not registered its shortcuts yet.
    for (int tries = 0; !selector_shown(); ++tries) {
      if (tries == 20) return false;
      for (KeyCode key : {control, shift, f8}) XTestFakeKeyEvent(x_, key, True, CurrentTime);
      for (KeyCode key : {f8, shift, control}) XTestFakeKeyEvent(x_, key, False, CurrentTime);
      XFlush(x_);
      for (int looks = 0; looks < 100 && !selector_shown(); ++looks) {
        std::this_thread::sleep_for(20ms);
      }
    }
    const auto end = Clock::now() + 10s;
    std::this_thread::sleep_for(300ms);
    XTestFakeMotionEvent(x_, DefaultScreen(x_), 0, 0, CurrentTime);
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XFlush(x_);
    std::this_thread::sleep_for(50ms);
    XTestFakeMotionEvent(x_, DefaultScreen(x_), screen_width() / 2, screen_height() / 2,
                         CurrentTime);
    XFlush(x_);
    std::this_thread::sleep_for(50ms);
    XTestFakeMotionEvent(x_, DefaultScreen(x_), screen_width() - 1, screen_height() - 1,
                         CurrentTime);
    XFlush(x_);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XFlush(x_);
    while (selector_shown()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  bool selector_shown() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (!XQueryTree(x_, root_, &root, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count && !shown; ++i) {
      XClassHint hint{};
      XWindowAttributes a{};
      if (XGetClassHint(x_, children[i], &hint)) {
        shown = hint.res_class && std::string(hint.res_class) == "Pelmora.Select" &&
                XGetWindowAttributes(x_, children[i], &a) && a.map_state == IsViewable;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    if (children) XFree(children);
    return shown;
  }

  // What a taskbar does when its entry for the panel is clicked.
  void activate_like_a_taskbar() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = client_;
    event.xclient.message_type = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x_);
  }

  void move_outer_to(int x, int y) {
    XMoveWindow(x_, client_, x, y);
    XFlush(x_);
  }

  int screen_width() const { return DisplayWidth(x_, DefaultScreen(x_)); }
  int screen_height() const { return DisplayHeight(x_, DefaultScreen(x_)); }

 private:
  Display* x_;
  Window client_;
  Window root_;
};

std::string text(const Box& b) {
  char line[96];
  std::snprintf(line, sizeof line, "%d,%d %dx%d%s", b.x, b.y, b.width, b.height,
                b.viewable ? "" : " (not shown)");
  return line;
}

size_t count_files(const std::filesystem::path& folder, bool partial) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const bool is_partial = entry.path().filename().string().find(".partial.") != std::string::npos;
    if (is_partial == partial) ++count;
  }
  return count;
}

// The size of the partial file in the folder; -1 when there is none.
std::intmax_t partial_size(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().find(".partial.") == std::string::npos) continue;
    const auto size = std::filesystem::file_size(entry.path(), error);
    return error ? -1 : static_cast<std::intmax_t>(size);
  }
  return -1;
}

// Waits, bounded, until `done` holds, reading the window's events meanwhile.
bool wait_for(Desk& desk, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    (void)desk.events();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The panel at rest: shown, managed as a normal window, its frame where its extents say, and
// unchanged for `quiet`.
bool rests(Desk& desk, const Box& now) {
  const auto frame = desk.frame();
  return now.viewable && desk.wm_state() == 1 && frame && frame->x == now.x && frame->y == now.y &&
         frame->width == now.width && frame->height == now.height;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--window") o.window = std::strtoul(value.c_str(), nullptr, 0);
    if (name == "--videos") o.videos = value;
    if (name == "--at") std::sscanf(value.c_str(), "%d,%d", &o.at_x, &o.at_y);
    if (name == "--stops") o.stops = std::atoi(value.c_str());
    if (name == "--timeline") o.timeline = value;
    if (name == "--quiet-ms") o.quiet_ms = std::atoi(value.c_str());
    if (name == "--way") o.way = value;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (!o.window || o.videos.empty()) {
    std::fprintf(stderr,
                 "usage: %s --window ID --videos DIR --at X,Y [--stops N] [--timeline wrong|all]"
                 " [--way key|taskbar]\n",
                 argv[0]);
    return 2;
  }
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 1;
  XSetErrorHandler(ignore_errors);
  Desk desk(x, o.window);
  const auto settled = [&](Box& seen) {
    return wait_for(
        desk,
        [&] {
          Box last = desk.outer();
          auto since = Clock::now();
          for (;;) {
            (void)desk.events();
            const Box now = desk.outer();
            if (!(now == last) || !rests(desk, now)) return false;
            if (Clock::now() - since > std::chrono::milliseconds(o.quiet_ms)) {
              seen = now;
              return true;
            }
            std::this_thread::sleep_for(10ms);
          }
        },
        30s);
  };

  if (!desk.choose_whole_screen()) {
    std::printf("the region selector did not open or close\n");
    return 1;
  }
  int wrong = 0, late = 0, off = 0, done = 0;
  // Does `act`, then follows the panel until it rests (after the file is saved, when `saving`)
  // and says whether it rests where it stood, whole on the screen, within 2 s.
  const auto judge = [&](int stop, const char* what, const Box& before,
                         const std::function<void()>& act, bool saving) {
    const size_t saved_before = count_files(o.videos, false);
    std::vector<std::string> timeline;
    const auto acted = Clock::now();
    const auto ms = [&] {
      return std::chrono::duration<double, std::milli>(Clock::now() - acted).count();
    };
    const auto note = [&](const std::string& said) {
      char line[320];
      std::snprintf(line, sizeof line, "  %8.1f ms  %s", ms(), said.c_str());
      timeline.emplace_back(line);
    };
    act();
    // The monotonic clock's reading too, to line the timeline up with a program's own log.
    note(std::string(what) + " at " +
         std::to_string(std::chrono::duration<double>(acted.time_since_epoch()).count()) + " s");
    Box last{}, rest{};
    std::optional<Box> last_frame;
    bool saved = !saving;
    double saved_at = 0;
    double moved_at = 0;
    auto quiet_since = Clock::now();
    for (;;) {
      for (const auto& event : desk.events()) note(event);
      if (!saved && count_files(o.videos, false) > saved_before && partial_size(o.videos) < 0) {
        saved = true;
        saved_at = ms();
        note("file saved");
      }
      const Box now = desk.outer();
      const auto frame = desk.frame();
      if (!(now == last) || frame != last_frame) {
        note("panel " + text(now) + ", frame " + (frame ? text(*frame) : "none"));
        if (!(now == last)) moved_at = ms();
        last = now;
        last_frame = frame;
        quiet_since = Clock::now();
      }
      if (saved && rests(desk, now) &&
          Clock::now() - quiet_since > std::chrono::milliseconds(o.quiet_ms)) {
        rest = now;
        break;
      }
      if (ms() > o.limit_ms) {
        rest = now;
        note("no rest within the limit");
        break;
      }
      std::this_thread::sleep_for(4ms);
    }
    if (saving && partial_size(o.videos) >= 0) {
      std::printf("%2d %-8s: the recording failed (its partial file is left); not counted\n", stop,
                  what);
      return;
    }
    const bool in_place = rest.viewable && rest.x == before.x && rest.y == before.y;
    const bool whole = rest.x >= 0 && rest.y >= 0 && rest.x + rest.width <= desk.screen_width() &&
                       rest.y + rest.height <= desk.screen_height();
    const bool in_time = moved_at <= 2000;
    ++done;
    wrong += in_place ? 0 : 1;
    off += whole ? 0 : 1;
    late += in_time ? 0 : 1;
    const std::string file =
        saving ? " (file saved after " + std::to_string(std::lround(saved_at)) + " ms)" : "";
    std::printf("%2d %-8s: from %s rests at %s after %.0f ms%s%s%s%s\n", stop, what,
                text(before).c_str(), text(rest).c_str(), moved_at, file.c_str(),
                in_place ? "" : "  WRONG PLACE", whole ? "" : "  OFF SCREEN",
                in_time ? "" : "  LATE");
    if (o.timeline == "all" || (o.timeline == "wrong" && !(in_place && whole && in_time))) {
      for (const auto& line : timeline) std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
  };
  for (int stop = 0; stop < o.stops; ++stop) {
    Box before;
    if (!settled(before)) {
      std::printf("stop %d: the panel never rested before the recording\n", stop + 1);
      return 1;
    }
    // Each stop from the same place: a stop that ended elsewhere does not move the next one.
    for (int tries = 0; (before.x != o.at_x || before.y != o.at_y) && tries < 5; ++tries) {
      desk.move_outer_to(o.at_x, o.at_y);
      if (!settled(before)) return 1;
    }
    if (before.x != o.at_x || before.y != o.at_y) {
      std::printf("the panel cannot be placed at %d,%d: %s\n", o.at_x, o.at_y,
                  text(before).c_str());
      return 1;
    }
    // Started by the key; pressed again while the page is not ready for it yet.
    bool recording = false;
    for (int tries = 0; tries < 6 && !recording; ++tries) {
      desk.press_record_key();
      recording = wait_for(
          desk, [&] { return !desk.outer().viewable && partial_size(o.videos) >= 0; }, 5s);
    }
    // Frames written: the partial file grows past what it held when it appeared. A stop before
    // the first frame fails the recording, and the panel then shows the failure.
    const std::intmax_t first = partial_size(o.videos);
    if (!recording || !wait_for(
                          desk, [&] { return partial_size(o.videos) > first; }, 20s)) {
      std::printf("stop %d: no recording started\n", stop + 1);
      return 1;
    }

    if (o.way == "taskbar") {
      // Brought back as a taskbar does it: the recording pauses and the panel returns.
      judge(
          stop + 1, "taskbar", before, [&] { desk.activate_like_a_taskbar(); }, false);
    }
    judge(
        stop + 1, "stop key", before, [&] { desk.press_record_key(); }, true);
  }
  std::printf(
      "at %d,%d: %d returns, %d at a wrong place, %d partly off the screen, %d later than 2 s\n",
      o.at_x, o.at_y, done, wrong, off, late);
  XCloseDisplay(x);
  return 0;
}
