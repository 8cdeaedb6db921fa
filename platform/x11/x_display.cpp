// The display on X11: RandR monitors, and the screen sources on the same connection.
#include <X11/extensions/Xrandr.h>
#include <time.h>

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

}  // namespace platform
