/*
 * Gathers the engine's monitors through a callback that appends to a vector, turning their UTF-16
 * texts into UTF-8.
 */
#include "monitors.h"

#include <algorithm>
#include <string_view>

#include "engine.h"
#include "utf16.h"

namespace {

std::string engine_text(const char16_t* text) {
  // A string view must not be built from a null pointer, so a missing text becomes an empty one.
  if (text == nullptr) return {};
  return utf16::to_utf8_lossy(std::u16string_view(text));
}

}  // namespace

void monitor_callback(const char16_t* device_id, const char16_t* name, std::int32_t left,
                      std::int32_t top, std::int32_t width, std::int32_t height,
                      std::uint8_t primary, void* user) noexcept {
  auto& list = *static_cast<std::vector<Monitor>*>(user);
  list.push_back(
      Monitor{engine_text(device_id), engine_text(name), primary != 0, left, top, width, height});
}

std::vector<Monitor> enumerate_monitors() {
  // The callback fills this local list, so it must not run after the enumeration returns.
  std::vector<Monitor> list;
  // A failed enumeration only leaves the list short.
  (void)enum_display_monitors(monitor_callback, &list);
  return list;
}

bool contains_monitor(const Monitor& monitor, const std::vector<Monitor>& list) {
  return std::find(list.begin(), list.end(), monitor) != list.end();
}
