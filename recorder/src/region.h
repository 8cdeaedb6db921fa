// A rectangle on one monitor, relative to the monitor's top-left corner.
#pragma once

#include <cstdint>

#include "monitors.h"
#include "result.h"

struct Region {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Region&) const = default;
};

// Whether the region lies inside the monitor and is at least 2 by 2.
bool region_fits(const Region& region, const Monitor& monitor);

// The region to record with: its width and height rounded down to even (encoders need even
// sizes), or the region text when it does not fit the monitor.
Result<Region> check_region(const Region& region, const Monitor& monitor);
