#include "widget_mode.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "small_file.h"
#include "unicode_text.h"

namespace {

using platform::LogicalSize;
using platform::Position;
using platform::Size;
using platform::Window;

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, kI32Min, kI32Max));
}

std::uint32_t physical_length(double logical, double scale) {
  const double rounded = std::round(logical * scale);
  if (!(rounded > 0)) return 0;  // also NaN
  if (rounded >= static_cast<double>(kU32Max)) return static_cast<std::uint32_t>(kU32Max);
  return static_cast<std::uint32_t>(rounded);
}

// The largest edge that keeps `length` inside [start, start + extent), never below start.
std::int32_t last_edge(std::int32_t start, std::uint32_t extent, std::uint64_t length) {
  const std::uint64_t room = length > extent ? 0 : extent - length;
  return saturate_i32(static_cast<std::int64_t>(start) + static_cast<std::int64_t>(room));
}

// Steps taken so far, undone in reverse when a later step fails. Undo failures are ignored:
// the undo is the best the window allows.
class Undo {
 public:
  void push(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void run() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
    steps_.clear();
  }

 private:
  std::vector<std::function<void()>> steps_;
};

// Runs one step; on failure undoes the earlier ones and answers the shell's text.
#define STEP(expr)                         \
  do {                                     \
    auto step_result = (expr);             \
    if (!step_result) {                    \
      undo.run();                          \
      return Failure{step_result.error()}; \
    }                                      \
  } while (0)

Result<void> enter_widget_mode(App& app, Widget& widget, Window& panel) {
  Undo undo;
  auto maximized = panel.is_maximized();
  STEP(maximized);
  if (maximized.value()) STEP(panel.unmaximize());
  auto position = panel.outer_position();
  STEP(position);
  auto inner = panel.inner_size();
  STEP(inner);
  const WindowGeometry geometry{position->x, position->y, inner->width, inner->height};
  {
    std::lock_guard lock(widget.geometry_lock);
    widget.saved_geometry = geometry;
  }
  STEP(panel.set_min_size_logical(std::nullopt));
  undo.push([&panel] { (void)panel.set_min_size_logical(kPanelMinSize); });
  STEP(panel.set_resizable(false));
  undo.push([&panel] { (void)panel.set_resizable(true); });
  STEP(panel.set_decorations(false));
  undo.push([&panel] { (void)panel.set_decorations(true); });
  undo.push([&panel, geometry] {
    (void)panel.set_outer_position({geometry.x, geometry.y});
    (void)panel.set_inner_size({geometry.width, geometry.height});
  });
  const Position bar =
      load_widget_position(widget.position_file).value_or(Position{geometry.x, geometry.y});
  STEP(place_widget_on_monitor(app.shell, panel, bar.x, bar.y, kWidgetSize.width,
                               kWidgetSize.height));
  STEP(panel.set_inner_size_logical(kWidgetSize));
  widget.active.exchange(true);
  return {};
}

Result<void> leave_widget_mode(App& app, Widget& widget, Window& panel) {
  if (auto saved = save_widget_position(widget, panel); !saved) return saved;
  Undo undo;
  // Where the bar is now, to put it back should a later step fail.
  auto bar_position = panel.outer_position();
  STEP(bar_position);
  auto bar_inner = panel.inner_size();
  STEP(bar_inner);
  STEP(panel.set_decorations(true));
  undo.push([&panel] { (void)panel.set_decorations(false); });
  STEP(panel.set_resizable(true));
  undo.push([&panel] { (void)panel.set_resizable(false); });
  STEP(panel.set_min_size_logical(kPanelMinSize));
  undo.push([&panel] { (void)panel.set_min_size_logical(std::nullopt); });
  {
    std::lock_guard lock(widget.geometry_lock);
    if (const auto geometry = widget.saved_geometry) {
      undo.push([&panel, at = *bar_position, size = *bar_inner] {
        (void)panel.set_inner_size(size);
        (void)panel.set_outer_position(at);
      });
      STEP(panel.set_outer_position({geometry->x, geometry->y}));
      STEP(panel.set_inner_size({geometry->width, geometry->height}));
      auto outer = panel.outer_size();
      STEP(outer);
      auto scale = panel.scale_factor();
      STEP(scale);
      STEP(place_widget_on_monitor(app.shell, panel, geometry->x, geometry->y,
                                   outer->width / scale.value(), outer->height / scale.value()));
    }
  }
  widget.active.exchange(false);
  return {};
}

}  // namespace

Result<void> widget_mode(App& app, platform::Window& panel, bool enabled) {
  Widget& widget = *app.widget;
  if (enabled == widget.active.load()) return {};
  return enabled ? enter_widget_mode(app, widget, panel) : leave_widget_mode(app, widget, panel);
}

Result<void> hide_widget(App& app, platform::Window& panel) {
  Widget& widget = *app.widget;
  if (!widget.active.load()) return {};
  if (auto saved = save_widget_position(widget, panel); !saved) return saved;
  return from_shell(panel.hide());
}

Result<void> place_widget_on_monitor(platform::Shell& shell, platform::Window& window,
                                     std::int32_t x, std::int32_t y, double width, double height) {
  auto monitor = shell.monitor_at({x, y});
  if (!monitor) monitor = shell.primary_monitor();
  if (!monitor) return {};
  const auto& area = monitor->work_area;
  const std::uint32_t pw = physical_length(width, monitor->scale);
  const std::uint32_t ph = physical_length(height, monitor->scale);
  const std::int32_t max_x = last_edge(area.x, area.width, pw);
  const std::int32_t max_y = last_edge(area.y, area.height, ph);
  // When the window does not fit, the work area's left and top edges win.
  const std::int32_t left = std::max(area.x, std::min(x, max_x));
  const std::int32_t top = std::max(area.y, std::min(y, max_y));
  return from_shell(window.set_outer_position({left, top}));
}

Result<void> save_widget_position(Widget& widget, platform::Window& window) {
  if (!widget.active.load()) return {};
  auto position = window.outer_position();
  if (!position) return Failure{position.error()};
  const std::string text = std::to_string(position->x) + " " + std::to_string(position->y) + "\n";
  return replace_small_file(widget.position_file, text);
}

std::optional<platform::Position> load_widget_position(const std::filesystem::path& file) {
  std::string bytes;
  if (read_whole_file(file, bytes) != 0) return std::nullopt;
  auto pieces = split_unicode_whitespace(bytes);
  if (!pieces || pieces->size() < 2) return std::nullopt;
  const auto x = parse_decimal_i32((*pieces)[0]);
  const auto y = parse_decimal_i32((*pieces)[1]);
  if (!x || !y) return std::nullopt;
  return platform::Position{*x, *y};
}

Result<void> fit_panel_height(App& app, platform::Window& panel, std::uint32_t height) {
  if (app.widget->active.load()) return {};
  auto maximized = panel.is_maximized();
  if (!maximized) return Failure{maximized.error()};
  auto minimized = panel.is_minimized();
  if (!minimized) return Failure{minimized.error()};
  auto visible = panel.is_visible();
  if (!visible) return Failure{visible.error()};
  if (maximized.value() || minimized.value() || !visible.value()) return {};
  // The page measured its content at the size its view had then. Until the page has seen the
  // size the window has, or is about to have, that height belongs to another width (the widget
  // bar's, on the way back to the panel) and would size and move the panel wrongly. Seeing the
  // new size, the page measures again.
  auto in_step = panel.page_at_window_size();
  if (!in_step) return Failure{in_step.error()};
  if (!in_step.value()) return {};
  auto monitor = panel.current_monitor();
  if (!monitor) return Failure{monitor.error()};
  if (!monitor.value()) return {};
  const auto& area = monitor.value()->work_area;

  auto inner = panel.inner_size();
  if (!inner) return Failure{inner.error()};
  auto outer = panel.outer_size();
  if (!outer) return Failure{outer.error()};
  const std::uint32_t frame = outer->height > inner->height ? outer->height - inner->height : 0;

  const std::uint32_t largest =
      std::max<std::uint32_t>(area.height > frame ? area.height - frame : 0, 1);
  auto scale = panel.scale_factor();
  if (!scale) return Failure{scale.error()};
  const double least_exact = std::ceil(400.0 * scale.value());
  const std::uint32_t least = !(least_exact > 0) ? 0
                              : least_exact >= static_cast<double>(kU32Max)
                                  ? static_cast<std::uint32_t>(kU32Max)
                                  : static_cast<std::uint32_t>(least_exact);
  // The work area wins over the least height.
  const std::uint32_t h = std::min(std::max(height, least), largest);

  auto position = panel.outer_position();
  if (!position) return Failure{position.error()};
  const std::uint64_t outer_height = std::min<std::uint64_t>(std::uint64_t(frame) + h, kU32Max);
  const std::int32_t max_top = last_edge(area.y, area.height, outer_height);
  const std::int32_t top = std::max(area.y, std::min(position->y, max_top));
  // Nor may it reach past either side, where its title bar's buttons would be out of reach: it
  // moves in by the least that keeps it whole, and to the left edge when it is wider.
  const std::int32_t max_left = last_edge(area.x, area.width, outer->width);
  const std::int32_t left = std::max(area.x, std::min(position->x, max_left));
  if (top != position->y || left != position->x) {
    if (auto moved = panel.set_outer_position({left, top}); !moved) {
      return Failure{moved.error()};
    }
  }
  if (h != inner->height) return from_shell(panel.set_inner_size({inner->width, h}));
  return {};
}
