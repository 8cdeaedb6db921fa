// What the border overlay reported to the program, as the engine tests' stand-in for the
// shell's two area callbacks records it.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

struct AreaCall {
  enum Kind { Cancel, Resize } kind;
  uint32_t id;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const AreaCall&, const AreaCall&) = default;
  friend std::ostream& operator<<(std::ostream& out, const AreaCall& c) {
    if (c.kind == Cancel) return out << "cancel(" << c.id << ")";
    return out << "resize(" << c.id << ", " << c.x << ", " << c.y << ", " << c.width << ", "
               << c.height << ")";
  }
};

std::vector<AreaCall>& area_calls();
