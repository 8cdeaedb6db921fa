// The commands around a capture: starting and controlling it with the panel kept out of the
// frames, the region border, bringing the panel back after a stop, and pinning it on top.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app_state.h"
#include "monitors.h"
#include "region.h"

// What `border` hands to the main thread: a rectangle in virtual-screen pixels (0 by 0
// removes the border) and the page's generation.
struct BorderRequest {
  App* app = nullptr;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t generation = 0;
};

namespace commands {

Result<RecorderStatus> start(App& app, platform::Window& panel, std::uint64_t version,
                             const Monitor& target, const Region& region, bool cursor, bool webm,
                             bool sound, const std::filesystem::path& folder);
Result<RecorderStatus> control(App& app, platform::Window& panel, std::uint64_t session,
                               std::uint64_t version, const std::string& action);
Result<void> border(App& app, const std::optional<Monitor>& target,
                    const std::optional<Region>& region, std::uint32_t generation);
bool panel_hidden_required(platform::Window& panel);
Result<bool> restore_stopped_panel(App& app, platform::Window& panel, std::uint64_t session);
Result<void> pin(platform::Window& panel, bool value);

}  // namespace commands

// Hides the panel and flushes the compositor so that the next frames no longer show it.
Result<void> hide_panel_for_capture(platform::Window& panel);

// Whether the panel would be in the picture of a capture of `area` (virtual-screen pixels;
// none: anywhere on the screen).
bool panel_in_capture(platform::Window& panel, const std::optional<platform::Rect>& area);

// The running capture (starting or recording) that the panel, where it is now, would be in the
// picture of; none when there is none.
std::optional<std::uint64_t> capture_showing_panel(App& app, platform::Window& panel);

// The panel was moved or resized: a shown panel that is now in the picture of the running
// capture is hidden at once, and comes back when that capture ends. Main thread.
void keep_panel_out_of_capture(App& app, platform::Window& panel);

// Records `session` as a capture running with the panel hidden, and watches for its end.
void mark_hidden_capture(App& app, std::uint64_t session);

// On the main thread: redraws the border, editable only while no recording is busy.
void update_region_border(const BorderRequest& request);

// Polls every 100 ms until capture `session` has ended, then hands the panel's return to the
// main thread.
void hidden_capture_watcher(App& app, std::uint64_t session);
void restore_after_hidden_capture(App& app, std::uint64_t session);
