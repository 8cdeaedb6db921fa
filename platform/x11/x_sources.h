// The X screen sources, opened on a connection that the display owns.
#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "platform/display.h"

namespace platform::x11 {

int32_t open_x_monitor_capture(::Display* display, MonitorHandle monitor, int32_t width,
                               int32_t height, bool cursor, std::unique_ptr<MonitorCapture>* out);

int32_t open_x_rect_grabber(::Display* display, int32_t left, int32_t top, int32_t width,
                            int32_t height, std::unique_ptr<RectGrabber>* out);

}  // namespace platform::x11
