// The first monitor the engine lists, for the benchmarks that record it.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/native/engine.h"

namespace bench {

struct Monitor {
  std::u16string id;
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool found = false;
};

// `found` stays false when the engine lists no monitor.
inline Monitor first_monitor() {
  Monitor monitor;
  enum_display_monitors(
      [](const char16_t* id, const char16_t*, int32_t left, int32_t top, int32_t width,
         int32_t height, uint8_t, void* user) {
        auto* m = static_cast<Monitor*>(user);
        if (!m->found) *m = {id, left, top, width, height, true};
      },
      &monitor);
  return monitor;
}

}  // namespace bench
