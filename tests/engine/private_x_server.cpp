#include "private_x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

std::string servers_script() {
  if (const char* script = std::getenv("PELMORA_SERVERS_SH"); script != nullptr && *script) {
    return script;
  }
  return (std::filesystem::path(__FILE__).parent_path() / "../../scripts/lib/servers.sh").string();
}

// A server started by the project's server script; the script's last line of output is the
// display name. The server goes when this process goes, however it ends.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& start) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string script = servers_script();
    const std::string body = "source \"$1\"; trap stop_servers EXIT; trap 'exit 0' TERM; " + start;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("bash", "bash", "-c", body.c_str(), "bash", script.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      name_ = line;
      while (!name_.empty() && (name_.back() == '\n' || name_.back() == '\r')) name_.pop_back();
    }
    if (f != nullptr) std::fclose(f);
    if (name_.empty()) return;
    setenv("DISPLAY", name_.c_str(), 1);
    // X servers start afresh whenever their last client leaves; one connection held for the
    // whole run keeps windows, resources and the display name stable between tests.
    keeper_ = XOpenDisplay(name_.c_str());
  }

  ~ServerProcess() {
    if (keeper_ != nullptr) XCloseDisplay(keeper_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* keeper_ = nullptr;
};

// The driver looks at windows that the code under test may destroy at any moment.
int tolerate_vanished_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  std::abort();
}

}  // namespace

const std::string& private_x_server() {
  static ServerProcess server("start_xvfb 1280x800x24 || exit 1; wait");
  return server.name();
}

const std::string& private_two_monitor_server() {
  // Xorg's dummy driver is the one server here whose monitors can change; the pointer only
  // reaches monitors that a real output shows.
  static ServerProcess server(
      "f=$(mktemp); start_xorg_dummy >\"$f\" || exit 1; d=$(cat \"$f\"); rm -f \"$f\"; "
      "DISPLAY=$d xrandr --fb 3840x1080 || exit 1; "
      "DISPLAY=$d xrandr --addmode DUMMY1 1280x720 || exit 1; "
      "DISPLAY=$d xrandr --output DUMMY1 --mode 1280x720 --pos 1920x100 || exit 1; "
      "echo \"$d\"; wait");
  return server.name();
}

XDriver::XDriver(const std::string& server) : display_(XOpenDisplay(server.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open the private X server");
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
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

void XDriver::drag(int from_x, int from_y, int to_x, int to_y) {
  move(from_x, from_y);
  press();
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
    if (!XGetClassHint(display_, children[i], &hint)) continue;
    const bool match = hint.res_class != nullptr && class_name == hint.res_class;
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
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
