// The monitors of an X screen as RandR 1.5 lists them.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/display.h"

namespace platform::x11 {

// Every readable monitor in RandR's order. The handle is the monitor's name atom; the id is
// its connector name, followed by the maker, product and serial from its EDID when it has one.
std::vector<MonitorDesc> read_monitors(::Display* display);

}  // namespace platform::x11
