// Widget mode: the window "main" as a small bar without a frame, and back to the panel; the
// bar's position between runs; fitting the panel's height to its page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app_state.h"

// The bar's inner size and the panel's minimum size, logical pixels.
inline constexpr platform::LogicalSize kWidgetSize{244, 44};
inline constexpr platform::LogicalSize kPanelMinSize{400, 1};
inline constexpr char kWidgetPositionFile[] = "widget-position";

// Enters or leaves widget mode. A failure part way undoes the steps already taken, so the
// window is left as it was before the call.
Result<void> widget_mode(App& app, platform::Window& panel, bool enabled);
Result<void> hide_widget(App& app, platform::Window& panel);
Result<void> fit_panel_height(App& app, platform::Window& panel, std::uint32_t height);

// Moves the window (its outer edge at physical x, y, its size given in logical pixels) into
// the work area of the monitor that holds the point, or of the primary monitor.
Result<void> place_widget_on_monitor(platform::Shell& shell, platform::Window& window,
                                     std::int32_t x, std::int32_t y, double width, double height);

// Writes the bar's outer position while widget mode is on: "x y\n", replaced atomically.
Result<void> save_widget_position(Widget& widget, platform::Window& window);
std::optional<platform::Position> load_widget_position(const std::filesystem::path& file);
