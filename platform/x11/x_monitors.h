// The monitors of an X screen as RandR 1.5 lists them.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"

namespace platform::x11 {

// What a monitor's EDID block says about it: maker, product and serial as
// "GSM5B08#0001A2B3", and its name from the name descriptor (empty when it has none).
struct EdidIdentity {
  std::string maker_product_serial;
  std::string name;
};

// nullopt when the block is not an EDID (too short, or without the fixed header).
std::optional<EdidIdentity> parse_edid(const unsigned char* data, size_t size);

// Every readable monitor in RandR's order. The handle is the monitor's name atom; the id is
// its connector name, followed by the maker, product and serial from its EDID when it has one.
std::vector<MonitorDesc> read_monitors(::Display* display);

}  // namespace platform::x11
