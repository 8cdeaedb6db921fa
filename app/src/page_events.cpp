/*
 * Builds each event's payload as JSON text and passes it to the shell's emit under the event's
 * name. Only the recorder-key payload can fail, because it contains the recorder status; its error
 * is then returned and nothing is emitted.
 */
#include "page_events.h"

Result<std::string> recorder_key_payload(std::string_view action, const RecorderStatus& status) {
  auto written = status_json(status);
  if (!written) return written;
  return "[" + json_string(action) + "," + written.value() + "]";
}

// A bare number is already valid JSON, so generation 7 is sent as 7.
std::string cancel_selected_area_payload(uint32_t generation) { return std::to_string(generation); }

std::string resize_selected_area_payload(uint32_t generation, const Region& region) {
  // For generation 7 this gives an array with 7 first and the region's JSON second.
  return "[" + std::to_string(generation) + "," + region_json(region) + "]";
}

platform::Status emit_recorder_key(platform::Shell& shell, std::string_view action,
                                   const RecorderStatus& status) {
  auto payload = recorder_key_payload(action, status);
  if (!payload) return platform::fail(payload.error());
  return shell.emit(kRecorderKeyEvent, std::move(payload.value()));
}

platform::Status emit_cancel_selected_area(platform::Shell& shell, uint32_t generation) {
  return shell.emit(kCancelSelectedAreaEvent, cancel_selected_area_payload(generation));
}

platform::Status emit_resize_selected_area(platform::Shell& shell, uint32_t generation,
                                           const Region& region) {
  return shell.emit(kResizeSelectedAreaEvent, resize_selected_area_payload(generation, region));
}

platform::Status emit_tray_shown(platform::Shell& shell, bool shown) {
  return shell.emit(kTrayShownEvent, shown ? "true" : "false");
}
