#include "panel_return.h"

#include <chrono>

#include "capture_commands.h"
#include "widget_mode.h"

namespace {

using namespace std::chrono_literals;

bool can_be_paused(RecordingPhase phase) {
  return phase == RecordingPhase::starting || phase == RecordingPhase::recording;
}

bool can_be_stopped(RecordingPhase phase) {
  return can_be_paused(phase) || phase == RecordingPhase::paused;
}

}  // namespace

void show_main_window(App& app) {
  platform::Window* panel = app.shell.window("main");
  if (!panel) return;
  // A panel put away (to the tray, say) during a capture that it stayed out of would come back
  // in its picture where it stands: that capture is then one that runs with the panel hidden.
  // (The panel is asked only while a capture takes frames: the finish watcher calls this from
  // its thread once the capture has ended.)
  if (app.hidden_capture.session.load() == 0) {
    if (const auto session = capture_showing_panel(app, *panel)) {
      if (auto visible = panel->is_visible(); visible && !visible.value()) {
        mark_hidden_capture(app, *session);
      }
    }
  }
  if (const std::uint64_t hidden = app.hidden_capture.session.load(); hidden != 0) {
    for (;;) {
      const RecorderStatus status = app.recorder.status();
      if (status.session != hidden || !can_be_paused(status.phase)) break;
      (void)app.recorder.control(hidden, status.version, "pause");
    }
    const RecorderStatus status = app.recorder.status();
    const bool pause_pending = status.phase == RecordingPhase::paused && !status.pause_taken;
    if (status.session == hidden && (status.phase == RecordingPhase::finishing || pause_pending)) {
      App* handle = &app;
      const std::uint64_t version = status.version;
      app.watchers.start_thread(
          [handle, hidden, version] { status_flag_watcher(*handle, hidden, version); });
      return;
    }
  }
  (void)panel->unminimize();
  (void)panel->show();
  (void)panel->set_focus();
}

void status_flag_watcher(App& app, std::uint64_t session, std::uint64_t version) {
  const Recorder recorder = app.recorder;
  for (;;) {
    const RecorderStatus status = recorder.status();
    if (status.session != session || status.version != version) return;
    if (status.pause_taken) {
      App* handle = &app;
      (void)app.shell.post(
          [handle, session, version] { on_status_flag(*handle, session, version); });
      return;
    }
    app.watchers.sleep(15ms);
  }
}

void on_status_flag(App& app, std::uint64_t session, std::uint64_t version) {
  const RecorderStatus status = app.recorder.status();
  if (status.session == session && status.version == version) show_main_window(app);
}

void on_window_event(App& app, platform::Window& window, platform::CloseRequest& request) {
  Widget& widget = *app.widget;
  if (widget.active.load()) {
    (void)save_widget_position(widget, window);
    if (!widget.quitting.load()) {
      request.prevent();
      (void)window.hide();
      return;
    }
  }
  RecorderStatus status = app.recorder.status();
  if (!is_busy(status.phase)) return;
  request.prevent();
  while (can_be_stopped(status.phase)) {
    const RecorderStatus answer = app.recorder.control(status.session, status.version, "stop");
    if (answer == status) break;  // declined: the state cannot move under this session
    status = answer;
  }
  App* handle = &app;
  platform::Window* closing = &window;
  app.watchers.start_thread([handle, closing] { finish_watcher(*handle, *closing); });
}

void finish_watcher(App& app, platform::Window& window) {
  const Recorder recorder = app.recorder;
  while (is_busy(recorder.status().phase)) app.watchers.sleep(50ms);
  if (recorder.status().phase == RecordingPhase::saved) {
    (void)window.close();
    return;
  }
  app.widget->quitting.store(false);
  show_main_window(app);
}
