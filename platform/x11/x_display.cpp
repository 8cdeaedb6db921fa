// The display on X11: RandR monitors, and the screen sources on the same connection.
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/display.h"
#include "x_connection.h"
#include "x_monitors.h"
#include "x_sources.h"

namespace platform {
namespace x11 {
namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);

class XDisplay final : public Display {
 public:
  explicit XDisplay(Connection connection) : connection_(std::move(connection)) {}

  std::vector<MonitorDesc> monitors() override { return read_monitors(connection_.get()); }

  MonitorHandle monitor_at(int32_t x, int32_t y) override {
    for (const MonitorDesc& m : monitors()) {
      if (int64_t{x} >= m.left && int64_t{x} < int64_t{m.left} + m.width && int64_t{y} >= m.top &&
          int64_t{y} < int64_t{m.top} + m.height) {
        return m.handle;
      }
    }
    return 0;
  }

  std::optional<MonitorDesc> describe(MonitorHandle monitor) override {
    for (MonitorDesc& m : monitors()) {
      if (m.handle == monitor) return std::move(m);
    }
    return std::nullopt;
  }

  // X has no separate secure desktop: what the server shows can always be read.
  bool input_desktop_readable() override { return true; }

  // X has no compositor handshake to wait on: make sure the server has carried out what it was
  // sent, then give a compositing manager, if one runs, two frames to repaint.
  int32_t flush_compositor() override {
    XSync(connection_.get(), False);
    const timespec wait{0, 34'000'000};
    nanosleep(&wait, nullptr);
    return 0;
  }

  // Nothing on X can keep a window out of a screen copy.
  std::optional<uint32_t> os_build_number() override { return std::nullopt; }
  std::optional<uint32_t> display_affinity(uintptr_t) override { return std::nullopt; }

  int32_t open_monitor_capture(MonitorHandle monitor, int32_t width, int32_t height, bool cursor,
                               std::unique_ptr<MonitorCapture>* out) override {
    return open_x_monitor_capture(connection_.get(), monitor, width, height, cursor, out);
  }

  int32_t open_rect_grabber(int32_t left, int32_t top, int32_t width, int32_t height,
                            std::unique_ptr<RectGrabber>* out) override {
    return open_x_rect_grabber(connection_.get(), left, top, width, height, out);
  }

 private:
  Connection connection_;
};

}  // namespace
}  // namespace x11

int32_t open_display(std::unique_ptr<Display>* out) {
  x11::Connection connection = x11::connect();
  if (!connection) return x11::kFail;
  *out = std::make_unique<x11::XDisplay>(std::move(connection));
  return 0;
}

namespace x11 {
namespace {

// Whether the server at the other end of the connection has gone: its socket then reads as
// ended. Xlib would end the process at the next request on such a connection.
bool server_gone(::Display* display) {
  pollfd socket{ConnectionNumber(display), POLLIN, 0};
  if (poll(&socket, 1, 0) <= 0) return false;
  if (socket.revents & (POLLHUP | POLLERR)) return true;
  char byte = 0;
  return recv(socket.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The program lists the monitors every couple of seconds for as long as it runs: one kept
// connection spares the server and the program a new client each time. It follows $DISPLAY,
// which a test may point at another server.
struct ListingConnection {
  std::mutex mutex;
  std::string display_name;
  Connection connection;
};

ListingConnection& listing_connection() {
  // Never destroyed: a listing may still run on another thread while the process exits.
  static auto* kept = new ListingConnection;
  return *kept;
}

}  // namespace
}  // namespace x11

int32_t list_monitors(std::vector<MonitorDesc>* out) {
  x11::ListingConnection& kept = x11::listing_connection();
  std::lock_guard lock(kept.mutex);
  const char* env = std::getenv("DISPLAY");
  const std::string name = env ? env : "";
  if (kept.connection && x11::server_gone(kept.connection.get())) {
    // Closing through Xlib would write to the dead server and end the process: the socket is
    // closed and the rest of the connection left behind.
    close(ConnectionNumber(kept.connection.get()));
    (void)kept.connection.release();
  } else if (kept.connection && kept.display_name != name) {
    kept.connection.reset();
  }
  if (!kept.connection) {
    kept.connection = x11::connect();
    if (!kept.connection) return x11::kFail;
    kept.display_name = name;
  }
  *out = x11::read_monitors(kept.connection.get());
  // Nothing is selected on this connection, but a few events reach every client (a keyboard
  // mapping change): dropped here so that they do not pile up.
  ::Display* display = kept.connection.get();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
  return 0;
}

}  // namespace platform
