// Display monitors as the engine lists them, and finding a chosen one again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Monitor {
  // The monitor's device path; it identifies the monitor across listings.
  std::string id;
  std::string name;
  bool primary = false;
  // The full monitor rectangle in virtual-screen pixels.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // All seven fields, texts byte for byte: a renamed, moved or resized monitor is another one.
  bool operator==(const Monitor&) const = default;
};

// The monitors in the engine's order; a failed listing leaves the list short or empty.
std::vector<Monitor> enumerate_monitors();

// The engine's MonitorCallback; `user` is the std::vector<Monitor> being filled.
void monitor_callback(const char16_t* device_id, const char16_t* name, std::int32_t left,
                      std::int32_t top, std::int32_t width, std::int32_t height,
                      std::uint8_t primary, void* user) noexcept;

bool contains_monitor(const Monitor& monitor, const std::vector<Monitor>& list);
