#include "capture_commands.h"

#include <chrono>

#include "engine.h"
#include "widget_mode.h"

namespace {

using namespace std::chrono_literals;

// A window the shell cannot name natively is treated as one that shows in captures.
bool must_hide(platform::Window& panel) {
  auto handle = panel.native_handle();
  if (!handle) return true;
  return is_excluded_from_capture(*handle) == 0;
}

platform::Window* main_window(App& app) { return app.shell.window("main"); }

}  // namespace

Result<void> hide_panel_for_capture(platform::Window& panel) {
  if (auto hidden = panel.hide(); !hidden) return Failure{hidden.error()};
  // Done on the main thread, so the panel is already gone when the compositor is flushed.
  (void)flush_dwm();
  return {};
}

namespace commands {

bool panel_hidden_required(platform::Window& panel) { return must_hide(panel); }

Result<RecorderStatus> start(App& app, platform::Window& panel, std::uint64_t version,
                             const Monitor& target, const Region& region, bool cursor, bool webm,
                             bool sound, const std::filesystem::path& folder) {
  const RecorderStatus before = app.recorder.status();
  if (before.version != version || is_busy(before.phase)) return before;

  const bool hide = must_hide(panel);
  if (hide) {
    if (auto hidden = hide_panel_for_capture(panel); !hidden) return Failure{hidden.error()};
  }
  // The border must not be in the first frames either.
  set_region_border_visible(0);
  (void)flush_dwm();

  auto started = app.recorder.start(version, target, region, cursor, webm, sound, folder);

  if (!is_busy(app.recorder.status().phase)) set_region_border_visible(1);
  if (hide) {
    if (!started) {
      (void)panel.show();
    } else {
      const std::uint64_t session = started.value().session;
      app.hidden_capture.session.exchange(session);
      App* handle = &app;
      app.watchers.start_thread([handle, session] { hidden_capture_watcher(*handle, session); });
    }
  }
  return started;
}

Result<RecorderStatus> control(App& app, platform::Window& panel, std::uint64_t session,
                               std::uint64_t version, const std::string& action) {
  const RecorderStatus status = app.recorder.status();
  if (status.session != session || status.version != version) return status;
  // A capture that began hidden was paused to show the panel: hide it again before resuming.
  if (action == "resume" && status.phase == RecordingPhase::paused &&
      app.hidden_capture.session.load() == session) {
    if (auto hidden = hide_panel_for_capture(panel); !hidden) return Failure{hidden.error()};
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
