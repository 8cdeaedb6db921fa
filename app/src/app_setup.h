// Start-up: the setup step that builds the shared states, the widget state and the tray, the
// tray's and a second launch's handlers, and the hooks the program hands the shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_bridge.h"

// What start-up takes from outside; tests put their own clock, threads and slot here.
struct AppEnvironment {
  std::string product_name;
  RecorderHooks recorder_hooks;
  WatcherHooks watcher_hooks;
  AppHandleSlot* handle_slot = &global_app_handle();
};

// Lives for the whole run: the shared states once the setup step has built them, and the
// command bodies bound to them.
struct Program {
  AppEnvironment environment;
  std::unique_ptr<App> app;
  CommandBodies bodies;
};

Result<void> setup_app(platform::Shell& shell, Program& program);
Result<void> setup_widget_and_tray(App& app);
Result<platform::TrayItem> create_exit_menu_item(App& app);

void on_second_instance(App& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);
void on_tray_icon_click(App& app);
void on_tray_menu(App& app, const std::string& item_id);

// The bodies of the program's commands, bound to `app`.
void bind_program_commands(CommandBodies& bodies, App& app);

// Setup step, second launch, close handling and command handler for the shell.
platform::ShellHooks program_hooks(Program& program);
