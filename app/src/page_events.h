// The events the program sends to the page, with their JSON payloads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "page_records.h"
#include "platform/shell.h"

inline constexpr std::string_view kRecorderKeyEvent = "recorder-key";
inline constexpr std::string_view kCancelSelectedAreaEvent = "cancel-selected-area";
inline constexpr std::string_view kResizeSelectedAreaEvent = "resize-selected-area";
// A tray host came or went: true or false, as the tray_shown command answers now. The page asks
// once and then follows this, so nothing polls the tray.
inline constexpr std::string_view kTrayShownEvent = "tray-shown";

// [action, status]; fails when the status holds a path that cannot be written.
Result<std::string> recorder_key_payload(std::string_view action, const RecorderStatus& status);
// The border's generation.
std::string cancel_selected_area_payload(uint32_t generation);
// [generation, region].
std::string resize_selected_area_payload(uint32_t generation, const Region& region);

// Send the event to every listener of the page; a payload that cannot be written is not sent.
platform::Status emit_recorder_key(platform::Shell& shell, std::string_view action,
                                   const RecorderStatus& status);
platform::Status emit_cancel_selected_area(platform::Shell& shell, uint32_t generation);
platform::Status emit_resize_selected_area(platform::Shell& shell, uint32_t generation,
                                           const Region& region);
platform::Status emit_tray_shown(platform::Shell& shell, bool shown);
