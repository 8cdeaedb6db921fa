// The one entry through which the page reaches the program: recognises the 22 command names,
// reads each command's arguments in order, runs its body (in place, or as a task for the five
// asynchronous ones) and answers with JSON or rejects with a text.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_records.h"
#include "platform/shell.h"

using platform::Window;
using Status = Result<void>;

using KeyMap = std::map<std::string, std::string>;
using Path = std::filesystem::path;

// The bodies behind the commands. Each body gets the calling window where the command uses it
// and its read arguments; the program binds the rest of its context (the recorder, the shell)
// into the function. A body left empty makes its command unknown.
struct CommandBodies {
  std::function<RecorderStatus()> get_state;
  std::function<std::vector<Monitor>()> list_monitors;
  std::function<Result<std::string>()> audio_device;
  std::function<Result<Path>()> default_folder;

  std::function<Result<RecorderStatus>(Window& panel, uint64_t version, const Monitor& target,
                                       const Region& region, bool cursor, bool webm, bool sound,
                                       const Path& folder)>
      start;
  std::function<Result<RecorderStatus>(Window& panel, uint64_t session, uint64_t version,
                                       const std::string& action)>
      control;
  std::function<Result<bool>(Window& panel, uint64_t session)> restore_stopped_panel;
  std::function<Status(Window& panel, const std::optional<Monitor>& target,
                       const std::optional<Region>& region, uint32_t generation)>
      border;
  std::function<Status(Window& panel, bool value)> pin;
  std::function<bool(Window& panel)> panel_hidden_required;
  std::function<bool()> tray_shown;
  std::function<Status(Window& panel, bool enabled)> widget_mode;
  std::function<Status(Window& panel)> hide_widget;
  std::function<Status(Window& panel, uint32_t height)> fit_panel_height;
  std::function<Status(bool folder, const std::optional<Path>& pending)> open_output;
  std::function<Result<std::optional<KeyMap>>()> saved_keys;
  std::function<Status(const KeyMap& keys, bool persist)> apply_keys;

  // Run on a worker of the task runtime.
  std::function<Result<std::string>(const Path& folder, const Monitor& target, const Region& region,
                                    bool webm, bool sound)>
      prepare_output;
  std::function<Result<std::optional<Region>>(const Monitor& target)> select_region;
  std::function<Result<std::optional<Path>>()> choose_folder;
  std::function<Result<std::string>(const Path& path)> inspect_recovery;
  std::function<Result<std::optional<Path>>()> save_as;
};

enum class Command {
  get_state,
  list_monitors,
  audio_device,
  default_folder,
  start,
  control,
  restore_stopped_panel,
  border,
  pin,
  panel_hidden_required,
  tray_shown,
  widget_mode,
  hide_widget,
  fit_panel_height,
  open_output,
  saved_keys,
  apply_keys,
  prepare_output,
  select_region,
  choose_folder,
  inspect_recovery,
  save_as,
};

// Exact, case-sensitive match of the name against the 22 commands; none for any other name.
std::optional<Command> recognize_command(std::string_view name);

// Called by the shell on the main thread for every page call that is not the shell's own.
// False when the name is no command: the call is left untouched for the shell to reject.
bool dispatch_command(platform::Call& call, platform::Shell& shell, const CommandBodies& bodies);
