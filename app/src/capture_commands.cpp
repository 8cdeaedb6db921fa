#include "capture_commands.h"

#include <algorithm>
#include <chrono>

#include "engine.h"
#include "widget_mode.h"

namespace {

using namespace std::chrono_literals;

platform::Window* main_window(App& app) { return app.shell.window("main"); }

bool overlaps(const platform::Rect& a, const platform::Rect& b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t(a.x) + a.width, std::int64_t(b.x) + b.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t(a.y) + a.height, std::int64_t(b.y) + b.height);
  return left < right && top < bottom;
}

// The part of the screen a capture of `region` on `target` records, virtual-screen pixels.
platform::Rect recorded_area(const Monitor& target, const Region& region) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(target.left) + region.x),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(target.top) + region.y),
          region.width, region.height};
}

std::optional<platform::Rect> area_of(App& app, std::uint64_t session) {
  std::lock_guard lock(app.capture_area.lock);
  if (app.capture_area.session != session) return std::nullopt;
  return app.capture_area.area;
}

bool takes_frames(RecordingPhase phase) {
  return phase == RecordingPhase::starting || phase == RecordingPhase::recording;
}

}  // namespace

// Where the system can leave the panel out of captures it never shows in one. Where it cannot,
// a panel whose whole outer frame (the window manager's included) lies outside the recorded
// area is not in the picture either; without an area every part of the screen counts. A panel
// the shell cannot name natively, or place, counts as shown.
bool panel_in_capture(platform::Window& panel, const std::optional<platform::Rect>& area) {
  auto handle = panel.native_handle();
  if (!handle) return true;
  if (is_excluded_from_capture(*handle) != 0) return false;
  if (!area) return true;
  auto position = panel.outer_position();
  auto size = panel.outer_size();
  if (!position || !size) return true;
  return overlaps({position->x, position->y, size->width, size->height}, *area);
}

void mark_hidden_capture(App& app, std::uint64_t session) {
  if (app.hidden_capture.session.exchange(session) == session) return;
  App* handle = &app;
  app.watchers.start_thread([handle, session] { hidden_capture_watcher(*handle, session); });
}

std::optional<std::uint64_t> capture_showing_panel(App& app, platform::Window& panel) {
  const RecorderStatus status = app.recorder.status();
  if (!takes_frames(status.phase)) return std::nullopt;
  const auto area = area_of(app, status.session);
  if (!area || !panel_in_capture(panel, area)) return std::nullopt;
  return status.session;
}

void keep_panel_out_of_capture(App& app, platform::Window& panel) {
  auto visible = panel.is_visible();
  if (!visible || !visible.value()) return;
  const auto session = capture_showing_panel(app, panel);
  if (!session) return;
  // As for a capture that began with the panel hidden: the way back pauses it first, and the
  // panel returns when it ends.
  if (hide_panel_for_capture(panel)) mark_hidden_capture(app, *session);
}

Result<void> hide_panel_for_capture(platform::Window& panel) {
  if (auto hidden = panel.hide(); !hidden) return Failure{hidden.error()};
  // Done on the main thread, so the panel is already gone when the compositor is flushed.
  (void)flush_dwm();
  return {};
}

namespace commands {

bool panel_hidden_required(platform::Window& panel) {
  return panel_in_capture(panel, std::nullopt);
}

Result<RecorderStatus> start(App& app, platform::Window& panel, std::uint64_t version,
                             const Monitor& target, const Region& region, bool cursor, bool webm,
                             bool sound, const std::filesystem::path& folder) {
  const RecorderStatus before = app.recorder.status();
  if (before.version != version || is_busy(before.phase)) return before;

  const platform::Rect area = recorded_area(target, region);
  const bool hide = panel_in_capture(panel, area);
  if (hide) {
    if (auto hidden = hide_panel_for_capture(panel); !hidden) return Failure{hidden.error()};
  }
  // The border must not be in the first frames either.
  set_region_border_visible(0);
  (void)flush_dwm();

  auto started = app.recorder.start(version, target, region, cursor, webm, sound, folder);

  if (!is_busy(app.recorder.status().phase)) set_region_border_visible(1);
  if (started) {
    std::lock_guard lock(app.capture_area.lock);
    app.capture_area.session = started.value().session;
    app.capture_area.area = area;
  }
  if (hide) {
    if (!started) {
      (void)panel.show();
    } else {
      mark_hidden_capture(app, started.value().session);
    }
  }
  return started;
}

Result<RecorderStatus> control(App& app, platform::Window& panel, std::uint64_t session,
                               std::uint64_t version, const std::string& action) {
  const RecorderStatus status = app.recorder.status();
  if (status.session != session || status.version != version) return status;
  // A capture that began hidden was paused to show the panel: hide it again before resuming,
  // unless the panel has been moved out of the picture meanwhile. It is then watched as a shown
  // panel is, and the way back no longer pauses.
  if (action == "resume" && status.phase == RecordingPhase::paused &&
      app.hidden_capture.session.load() == session) {
    if (panel_in_capture(panel, area_of(app, session))) {
      if (auto hidden = hide_panel_for_capture(panel); !hidden) return Failure{hidden.error()};
    } else {
      std::uint64_t expected = session;
      app.hidden_capture.session.compare_exchange_strong(expected, 0);
    }
  }
  return app.recorder.control(session, version, action);
}

Result<void> border(App& app, const std::optional<Monitor>& target,
                    const std::optional<Region>& region, std::uint32_t generation) {
  BorderRequest request{.app = &app, .generation = generation};
  if (target && region) {
    auto checked = check_region(*region, *target);
    if (!checked) return Failure{checked.error()};
    // Virtual-screen coordinates wrap as 32-bit numbers, as the overlay takes them.
    request.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(target->left) + region->x);
    request.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(target->top) + region->y);
    request.width = checked.value().width;
    request.height = checked.value().height;
  }
  return from_shell(app.shell.post([request] { update_region_border(request); }));
}

Result<bool> restore_stopped_panel(App& app, platform::Window& panel, std::uint64_t session) {
  const RecorderStatus status = app.recorder.status();
  if (status.session != session || is_busy(status.phase)) return false;
  auto minimized = panel.is_minimized();
  if (!minimized) return Failure{minimized.error()};
  if (minimized.value()) {
    if (auto done = panel.unminimize(); !done) return Failure{done.error()};
  }
  if (auto left = widget_mode(app, panel, false); !left) return Failure{left.error()};
  if (auto shown = panel.show(); !shown) return Failure{shown.error()};
  if (auto focused = panel.set_focus(); !focused) return Failure{focused.error()};
  return true;
}

Result<void> pin(platform::Window& panel, bool value) {
  return from_shell(panel.set_always_on_top(value));
}

}  // namespace commands

void update_region_border(const BorderRequest& request) {
  const bool editable = !is_busy(request.app->recorder.status().phase);
  show_region_border(request.x, request.y, static_cast<std::int32_t>(request.width),
                     static_cast<std::int32_t>(request.height), editable ? 1 : 0,
                     request.generation);
}

void hidden_capture_watcher(App& app, std::uint64_t session) {
  const Recorder recorder = app.recorder;
  for (;;) {
    const RecorderStatus status = recorder.status();
    if (status.session != session || !is_busy(status.phase)) break;
    app.watchers.sleep(100ms);
  }
  App* handle = &app;
  (void)app.shell.post([handle, session] { restore_after_hidden_capture(*handle, session); });
}

void restore_after_hidden_capture(App& app, std::uint64_t session) {
  std::uint64_t expected = session;
  if (!app.hidden_capture.session.compare_exchange_strong(expected, 0)) return;
  if (is_busy(app.recorder.status().phase)) return;
  if (platform::Window* panel = main_window(app)) (void)panel->show();
}
