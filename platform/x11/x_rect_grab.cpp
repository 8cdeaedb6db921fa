/*
 * Adapts XShmGrab to the RectGrabber interface for one rectangle whose size and root corner are
 * fixed at creation; each grab copies the screen first, then optionally blends the pointer into
 * that copy.
 */
#include "platform/rect_grab.h"
#include "x_sources.h"
#include "xshm_grab.h"

namespace platform::x11 {
namespace {

class XRectGrabber final : public RectGrabber {
 public:
  XRectGrabber(std::unique_ptr<XShmGrab> grab, int32_t left, int32_t top)
      : grab_(std::move(grab)), left_(left), top_(top) {}

  int32_t grab(bool cursor) override {
    // A failed copy returns before the blend, which would otherwise draw over an older frame.
    if (const int32_t result = grab_->grab(left_, top_); result < 0) return result;
    if (cursor) grab_->blend_pointer(left_, top_);
    return 0;
  }

  // The address can change between grabs, as XShmGrab switches between its segment and its own
  // buffer.
  const uint8_t* pixels() const override { return grab_->pixels(); }

 private:
  std::unique_ptr<XShmGrab> grab_;
  int32_t left_;
  int32_t top_;
};

}  // namespace

int32_t open_x_rect_grabber(::Display* display, int32_t left, int32_t top, int32_t width,
                            int32_t height, std::unique_ptr<RectGrabber>* out) {
  std::unique_ptr<XShmGrab> grab;
  if (const int32_t result = XShmGrab::create(display, width, height, &grab); result < 0) {
    return result;
  }
  *out = std::make_unique<XRectGrabber>(std::move(grab), left, top);
  return 0;
}

}  // namespace platform::x11
