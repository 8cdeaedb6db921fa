// The display: its monitors, the questions asked about them, and the screen sources on it.
// Each Display holds a connection of its own, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitor_capture.h"
#include "platform/rect_grab.h"

namespace platform {

// Names one monitor for as long as it exists; 0 names none.
using MonitorHandle = uint64_t;

struct MonitorDesc {
  MonitorHandle handle = 0;
  std::string id;    // stable identity of the monitor device (UTF-8)
  std::string name;  // its description, or its connector name when it has none (UTF-8)
  bool primary = false;
  int32_t left = 0;  // full rectangle in desktop pixels
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class Display {
 public:
  virtual ~Display() = default;

  // Every monitor that could be read, in the order the system lists them; one that cannot be
  // read is left out.
  virtual std::vector<MonitorDesc> monitors() = 0;

  // The monitor whose rectangle contains the point, with no fallback to a nearest one; 0 when
  // none does.
  virtual MonitorHandle monitor_at(int32_t x, int32_t y) = 0;

  // The monitor as it is now; nullopt when it is gone or cannot be read.
  virtual std::optional<MonitorDesc> describe(MonitorHandle monitor) = 0;

  // Whether the desktop that receives input can be read (false while the session is locked).
  virtual bool input_desktop_readable() = 0;

  // Waits until the screen shows what was drawn before the call. An HRESULT.
  virtual int32_t flush_compositor() = 0;

  // The system's build number, when the system has one that decides capture exclusion.
  virtual std::optional<uint32_t> os_build_number() = 0;

  // The window's capture affinity, when the system has such a setting.
  virtual std::optional<uint32_t> display_affinity(uintptr_t window) = 0;

  // Whole-monitor capture of `monitor`, its frames width x height. An HRESULT.
  virtual int32_t open_monitor_capture(MonitorHandle monitor, int32_t width, int32_t height,
                                       bool cursor, std::unique_ptr<MonitorCapture>* out) = 0;

  // Grabs of the rectangle at (left, top), desktop pixels. An HRESULT.
  virtual int32_t open_rect_grabber(int32_t left, int32_t top, int32_t width, int32_t height,
                                    std::unique_ptr<RectGrabber>* out) = 0;
};

// Opens a connection of its own to the desktop's display server. An HRESULT.
int32_t open_display(std::unique_ptr<Display>* out);

// The monitors as a Display of open_display would list them, on a connection kept from one call
// to the next: for a caller that asks again and again. Any thread. An HRESULT.
int32_t list_monitors(std::vector<MonitorDesc>* out);

}  // namespace platform
