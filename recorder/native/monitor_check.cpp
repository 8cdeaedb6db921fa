/*
 * Reads the monitor's present description and compares it with the given id and rectangle,
 * answering false at the first thing missing or different.
 */
#include "monitor_check.h"

#include "utf16.h"

bool monitor_unchanged(platform::Display& display, platform::MonitorHandle monitor,
                       std::u16string_view device_id, int32_t left, int32_t top, int32_t width,
                       int32_t height) {
  if (monitor == 0) return false;
  const auto now = display.describe(monitor);
  if (!now) return false;
  // Compared as UTF-16, code unit by code unit: letter case counts.
  const auto id = utf16::from_utf8(now->id);
  // An id that cannot be converted to UTF-16 counts as a changed monitor.
  if (!id || *id != device_id) return false;
  return now->left == left && now->top == top && now->width == width && now->height == height;
}
