/*
 * Keeps a display in memory whose whole screen is one byte value, and hands out captures and
 * grabbers that fill their buffers with it. Both hold a reference to the FakeDisplay that opened
 * them, so it must outlive them. Painting or changing a monitor sets one pending flag on the
 * display, and a capture's poll() consumes it to decide whether there is a frame. That flag is
 * shared by the display's captures, so a frame taken by one is gone for another.
 */
#include "platform/fake/fake_display.h"

#include <algorithm>
#include <vector>

namespace platform::fake {
namespace {

// Both values have the top bit set, so as int32_t they are negative, which is how an HRESULT marks
// failure.
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057);
constexpr int32_t kNotFound = static_cast<int32_t>(0x887A0002);

// Frames show the display's content byte in every pixel.
class FakeMonitorCapture final : public MonitorCapture {
 public:
  FakeMonitorCapture(FakeDisplay& display, MonitorHandle monitor, int32_t width, int32_t height)
      : display_(display),
        monitor_(monitor),
        pixels_(static_cast<size_t>(width) * height * 4, 0),
        stride_(static_cast<uint32_t>(width) * 4) {
    // The flag follows the object's lifetime: close() leaves it set, and only destruction clears
    // it.
    display_.set_capture_alive(true);
  }
  ~FakeMonitorCapture() override { display_.set_capture_alive(false); }

  int32_t start() override {
    display_.set_pending(true);
    return 0;
  }

  int32_t poll(int32_t width, int32_t height, Poll* result) override {
    *result = Poll::none;
    const bool pending =
        display_.frames() == FakeDisplay::Frames::always ||
        (display_.frames() == FakeDisplay::Frames::on_change && display_.pending());
    // A removed monitor gives success with Poll::none, so the caller must ask closed(). This check
    // also guarantees that describe() below has a value.
    if (!pending || closed()) return 0;
    // Cleared before the size check, so a resize uses up the pending frame too. In on_change mode
    // the next poll then finds nothing until something sets the flag again.
    display_.set_pending(false);
    const auto now = display_.describe(monitor_);
    if (now->width != width || now->height != height) {
      *result = Poll::resized;
      return 0;
    }
    std::fill(pixels_.begin(), pixels_.end(), display_.content());
    *result = Poll::staged;
    return 0;
  }

  FrameView staged() const override { return {pixels_.data(), stride_}; }

  int32_t drain() override {
    display_.set_pending(false);
    return 0;
  }

  void request_fresh_frame() override { display_.set_pending(true); }

  bool closed() override { return !display_.describe(monitor_).has_value(); }

  int32_t close() override { return 0; }

 private:
  FakeDisplay& display_;
  MonitorHandle monitor_;
  std::vector<uint8_t> pixels_;
  uint32_t stride_;
};

class FakeRectGrabber final : public RectGrabber {
 public:
  FakeRectGrabber(FakeDisplay& display, int32_t width, int32_t height)
      : display_(display), pixels_(static_cast<size_t>(width) * height * 4, 0) {}

  // Copies the current content without reading or clearing the pending flag, so grabs never take
  // frames from a capture.
  int32_t grab(bool) override {
    std::fill(pixels_.begin(), pixels_.end(), display_.content());
    return 0;
  }
  const uint8_t* pixels() const override { return pixels_.data(); }

 private:
  FakeDisplay& display_;
  std::vector<uint8_t> pixels_;
};

}  // namespace

MonitorHandle FakeDisplay::add_monitor(MonitorDesc desc) {
  // Handles start at 1 and are not reused, which keeps 0 free to mean no monitor.
  desc.handle = next_handle_++;
  monitors_[desc.handle] = desc;
  return desc.handle;
}

void FakeDisplay::change_monitor(MonitorHandle monitor, const MonitorDesc& desc) {
  MonitorDesc changed = desc;
  changed.handle = monitor;
  monitors_[monitor] = changed;
  // Lets an on_change capture get past its pending check and notice a new size.
  pending_ = true;
}

void FakeDisplay::remove_monitor(MonitorHandle monitor) { monitors_.erase(monitor); }

void FakeDisplay::paint(uint8_t value) {
  content_ = value;
  pending_ = true;
}

std::vector<MonitorDesc> FakeDisplay::monitors() {
  std::vector<MonitorDesc> all;
  for (const auto& [handle, desc] : monitors_) all.push_back(desc);
  return all;
}

MonitorHandle FakeDisplay::monitor_at(int32_t x, int32_t y) {
  for (const auto& [handle, m] : monitors_) {
    // Right and bottom edges are exclusive: a monitor at left 0 with width 1920 holds x = 1919 but
    // not 1920.
    if (x >= m.left && x < m.left + m.width && y >= m.top && y < m.top + m.height) return handle;
  }
  return 0;
}

std::optional<MonitorDesc> FakeDisplay::describe(MonitorHandle monitor) {
  const auto found = monitors_.find(monitor);
  if (found == monitors_.end()) return std::nullopt;
  return found->second;
}

std::optional<uint32_t> FakeDisplay::display_affinity(uintptr_t window) {
  const auto found = affinities_.find(window);
  if (found == affinities_.end()) return std::nullopt;
  return found->second;
}

int32_t FakeDisplay::open_monitor_capture(MonitorHandle monitor, int32_t width, int32_t height,
                                          bool, std::unique_ptr<MonitorCapture>* out) {
  if (width <= 0 || height <= 0) return kInvalidArg;
  if (!describe(monitor)) return kNotFound;
  ++captures_opened_;
  *out = std::make_unique<FakeMonitorCapture>(*this, monitor, width, height);
  return 0;
}

int32_t FakeDisplay::open_rect_grabber(int32_t, int32_t, int32_t width, int32_t height,
                                       std::unique_ptr<RectGrabber>* out) {
  if (width <= 0 || height <= 0) return kInvalidArg;
  ++grabbers_opened_;
  *out = std::make_unique<FakeRectGrabber>(*this, width, height);
  return 0;
}

}  // namespace platform::fake
