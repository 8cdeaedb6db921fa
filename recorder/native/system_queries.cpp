// The small entries that answer questions about the desktop: monitors, the Videos folder, the
// compositor flush and capture exclusion.
#include "capture_exclusion.h"
#include "engine.h"
#include "output_buffer.h"
#include "platform/display.h"
#include "platform/known_folders.h"
#include "utf16.h"

// Answers 0 when listing fails or anything throws, which can be after some monitors were already
// reported. An empty list or a skipped monitor still gives 1.
PELMORA_ENGINE_API int32_t enum_display_monitors(MonitorCallback callback, void* user) {
  try {
    std::vector<platform::MonitorDesc> monitors;
    if (platform::list_monitors(&monitors) < 0) return 0;
    for (const platform::MonitorDesc& m : monitors) {
      // A monitor whose texts cannot be carried as UTF-16 is one that cannot be read.
      const auto id = utf16::from_utf8(m.id);
      const auto name = utf16::from_utf8(m.name);
      if (!id || !name) continue;
      // The two texts belong to this round of the loop, so the callback must copy them if it keeps
      // them. Without a callback the call only tells whether listing works.
      if (callback)
        callback(id->c_str(), name->c_str(), m.left, m.top, m.width, m.height, m.primary ? 1 : 0,
                 user);
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

PELMORA_ENGINE_API int32_t get_videos_folder(char16_t* buffer, uint32_t capacity) {
  try {
    const auto folder = platform::videos_folder();
    if (!folder) return 0;
    const auto text = utf16::from_utf8(*folder);
    if (!text) return 0;
    // A missing folder, an unconvertible path and a failed write to the buffer all give the same
    // 0.
    return write_to_buffer(*text, buffer, capacity) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

PELMORA_ENGINE_API int32_t flush_dwm() {
  try {
    std::unique_ptr<platform::Display> display;
    // A failing HRESULT is handed on unchanged; E_FAIL is kept for exceptions.
    if (const int32_t opened = platform::open_display(&display); opened < 0) return opened;
    return display->flush_compositor();
  } catch (...) {
    return hresult::E_FAIL;
  }
}

PELMORA_ENGINE_API uint8_t is_excluded_from_capture(NativeWindow window) {
  try {
    std::unique_ptr<platform::Display> display;
    // Every failure answers 0, so the caller cannot tell "not excluded" from "could not be
    // determined".
    if (platform::open_display(&display) < 0 || !display) return 0;
    const auto build = display->os_build_number();
    if (!build) return 0;
    return capture_excluded(build, display->display_affinity(window)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
