/*
 * Builds the program's shared states at start-up and connects the shell's events to them. The
 * setup hook loads the recorder, creates the App, then its widget state and tray, and finally
 * binds the command bodies. The other hooks look at Program::app first and ignore the event, or
 * refuse the command, while it is empty. Hooks and tray callbacks keep raw pointers to the Program
 * or the App, so both must stay at one address for as long as the shell can call back.
 */
#include "app_setup.h"

#include <system_error>

#include "capture_commands.h"
#include "folder_commands.h"
#include "global_shortcuts.h"
#include "inline_commands.h"
#include "open_output.h"
#include "os_error.h"
#include "page_events.h"
#include "panel_return.h"
#include "save_as_commands.h"
#include "widget_mode.h"

Result<void> setup_app(platform::Shell& shell, Program& program) {
  auto folder = shell.local_data_dir();
  if (!folder) return Failure{folder.error()};
  // The folder may not exist yet on a first run; load accepts that.
  auto recorder = Recorder::load(folder.value(), program.environment.recorder_hooks);
  if (!recorder) return Failure{recorder.error()};
  // Stored in the Program before the tray is made, because the tray callbacks and the command
  // bodies keep the App's address. Commands are still refused until bind_program_commands has run.
  program.app =
      std::make_unique<App>(shell, program.environment.product_name, std::move(recorder.value()),
                            program.environment.watcher_hooks);
  App& app = *program.app;
  if (auto built = setup_widget_and_tray(app); !built) return built;
  bind_program_commands(program.bodies, app);
  // Filled last, so the border overlay's callbacks find the App only after the earlier steps have
  // succeeded. A null slot skips the step, and a slot that is already filled keeps its first App.
  if (program.environment.handle_slot) program.environment.handle_slot->fill(app);
  return {};
}

Result<void> setup_widget_and_tray(App& app) {
  auto folder = app.shell.local_data_dir();
  if (!folder) return Failure{folder.error()};
  std::error_code error;
  std::filesystem::create_directories(folder.value(), error);
  // create_directories also returns false when the folder already exists, so only the error code
  // shows a failure.
  if (error) return Failure{os_error_text(error)};
  // Must exist before the tray does, since the tray's exit entry dereferences app.widget.
  app.widget = std::make_unique<Widget>(folder.value() / kWidgetPositionFile);

  const platform::TrayItem show{"show", app.product_name + " 열기", true};
  auto exit = create_exit_menu_item(app);
  if (!exit) return Failure{exit.error()};
  App* handle = &app;
  platform::TraySpec tray{
      .tooltip = app.product_name,
      .menu = {show, exit.value()},
      .on_activate = [handle] { on_tray_icon_click(*handle); },
      .on_menu = [handle](const std::string& id) { on_tray_menu(*handle, id); },
      .on_shown_changed = [handle](bool shown) { (void)emit_tray_shown(handle->shell, shown); },
  };
  return from_shell(app.shell.create_tray(std::move(tray)));
}

// The id has to match the string on_tray_menu compares with; an id it does not know is ignored.
Result<platform::TrayItem> create_exit_menu_item(App&) {
  return platform::TrayItem{"exit", "프로그램 종료", true};
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

// The shell reports only a left click released over the icon here; the right button opens
// the menu on its own.
void on_tray_icon_click(App& app) { show_main_window(app); }

void on_tray_menu(App& app, const std::string& item_id) {
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "exit") {
    platform::Window* main = app.shell.window("main");
    if (!main) return;
    // Set before the close request so that the close handling already sees it: in widget mode a
    // close without this flag hides the window instead of ending the program.
    app.widget->quitting.exchange(true);
    (void)main->close();
  }
}

void bind_program_commands(CommandBodies& b, App& app) {
  // get_state, list_monitors, audio_device and default_folder get no body in the lines below;
  // dispatch_command refuses them unless this call binds them.
  bind_inline_commands(b, app.recorder);
  App* a = &app;
  b.start = [a](Window& panel, uint64_t version, const Monitor& target, const Region& region,
                bool cursor, bool webm, bool sound, const Path& folder) {
    return commands::start(*a, panel, version, target, region, cursor, webm, sound, folder);
  };
  b.control = [a](Window& panel, uint64_t session, uint64_t version, const std::string& action) {
    return commands::control(*a, panel, session, version, action);
  };
  b.restore_stopped_panel = [a](Window& panel, uint64_t session) {
    return commands::restore_stopped_panel(*a, panel, session);
  };
  b.border = [a](Window&, const std::optional<Monitor>& target, const std::optional<Region>& region,
                 uint32_t generation) { return commands::border(*a, target, region, generation); };
  // This body and the next act on the calling window alone, so they capture no App.
  b.pin = [](Window& panel, bool value) { return commands::pin(panel, value); };
  b.panel_hidden_required = [](Window& panel) { return commands::panel_hidden_required(panel); };
  b.tray_shown = [a] { return a->shell.tray_shown(); };
  b.widget_mode = [a](Window& panel, bool enabled) { return widget_mode(*a, panel, enabled); };
  b.hide_widget = [a](Window& panel) { return hide_widget(*a, panel); };
  b.fit_panel_height = [a](Window& panel, uint32_t height) {
    return fit_panel_height(*a, panel, height);
  };
  b.open_output = [a](bool folder, const std::optional<Path>& pending) {
    return open_output(*a, folder, pending);
  };
  b.saved_keys = [a] { return saved_keys(*a); };
  b.apply_keys = [a](const KeyMap& keys, bool persist) { return apply_keys(*a, keys, persist); };
  b.prepare_output = [a](const Path& folder, const Monitor& target, const Region& region, bool webm,
                         bool sound) {
    return commands::prepare_output(*a, folder, target, region, webm, sound);
  };
  b.select_region = [a](const Monitor& target) { return commands::select_region(*a, target); };
  b.choose_folder = [a] { return commands::choose_folder(*a); };
  b.inspect_recovery = [a](const Path& path) { return commands::inspect_recovery(*a, path); };
  b.save_as = [a] { return commands::save_as(*a); };
}

// The hooks capture the Program and not the App, which does not exist yet when they are made; the
// event hooks therefore test p->app each time they run.
platform::ShellHooks program_hooks(Program& program) {
  Program* p = &program;
  platform::ShellHooks hooks;
  hooks.start_failure_heading = "화면 녹화 창 초기화 실패";
  hooks.setup = [p](platform::Shell& shell) -> platform::Status {
    if (auto done = setup_app(shell, *p); !done) return platform::fail(done.error());
    return {};
  };
  hooks.on_second_instance = [p](platform::Shell&, std::vector<std::string> args, std::string cwd) {
    if (p->app) on_second_instance(*p->app, args, cwd);
  };
  hooks.on_close_requested = [p](platform::Shell&, platform::Window& window,
                                 platform::CloseRequest& request) {
    if (p->app) on_window_event(*p->app, window, request);
  };
  hooks.on_window_changed = [p](platform::Shell&, platform::Window& window) {
    if (p->app) keep_panel_out_of_capture(*p->app, window);
  };
  hooks.on_command = [p](platform::Call& call) {
    // Before set-up this gives the same answer as dispatch_command gives for an unknown name.
    if (!p->app) return false;
    return dispatch_command(call, p->app->shell, p->bodies);
  };
  return hooks;
}
