// Whether the monitor a recording was given is still that monitor.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/display.h"

// True only when the monitor exists, can be read, carries exactly `device_id` and has exactly
// the given rectangle.
bool monitor_unchanged(platform::Display& display, platform::MonitorHandle monitor,
                       std::u16string_view device_id, int32_t left, int32_t top, int32_t width,
                       int32_t height);
