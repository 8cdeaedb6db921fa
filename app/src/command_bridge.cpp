/*
 * Turns a command call, a name with JSON arguments, into a call of the matching bound body, and
 * the body's result into JSON text or a rejection. dispatch_command looks the name up, checks that
 * a body is bound, and then runs the command in place or hands it to a runtime task. Both routes
 * read arguments through ArgReader, stop at the first unreadable one, and shape the result with
 * small answer helpers. No state is kept here; the bodies must be bound before a call can be taken
 * and must outlive the spawned tasks.
 */
#include "command_bridge.h"

#include <fmt/format.h>

using nlohmann::json;

// The match is exact, and a name whose length has no case label is refused without comparing any
// text. A new command must be listed under its own length or it is never found: "save_as" has 7
// characters, so it stands beside "control" under 7.
std::optional<Command> recognize_command(std::string_view name) {
  struct Candidate {
    std::string_view name;
    Command command;
  };
  // Candidates grouped by length: the length decides first, then at most three comparisons.
  auto among = [name](std::initializer_list<Candidate> candidates) -> std::optional<Command> {
    for (const auto& candidate : candidates) {
      if (candidate.name == name) return candidate.command;
    }
    return std::nullopt;
  };
  switch (name.size()) {
    case 3:
      return among({{"pin", Command::pin}});
    case 5:
      return among({{"start", Command::start}});
    case 6:
      return among({{"border", Command::border}});
    case 7:
      return among({{"control", Command::control}, {"save_as", Command::save_as}});
    case 9:
      return among({{"get_state", Command::get_state}});
    case 10:
      return among({{"saved_keys", Command::saved_keys},
                    {"apply_keys", Command::apply_keys},
                    {"tray_shown", Command::tray_shown}});
    case 11:
      return among({{"widget_mode", Command::widget_mode},
                    {"hide_widget", Command::hide_widget},
                    {"open_output", Command::open_output}});
    case 12:
      return among({{"audio_device", Command::audio_device}});
    case 13:
      return among({{"list_monitors", Command::list_monitors},
                    {"select_region", Command::select_region},
                    {"choose_folder", Command::choose_folder}});
    case 14:
      return among({{"prepare_output", Command::prepare_output},
                    {"default_folder", Command::default_folder}});
    case 16:
      return among({{"fit_panel_height", Command::fit_panel_height},
                    {"inspect_recovery", Command::inspect_recovery}});
    case 21:
      return among({{"panel_hidden_required", Command::panel_hidden_required},
                    {"restore_stopped_panel", Command::restore_stopped_panel}});
    default:
      return std::nullopt;
  }
}

namespace {

Result<Path> read_path(const json& value) {
  if (!value.is_string()) return fail(type_mismatch(value, "path string"));
  return Path(value.get<std::string>());
}

// One value that is not a string fails the whole map, so a body never gets a partly read set of
// keys. An empty object is accepted and gives an empty map.
Result<KeyMap> read_map(const json& value) {
  if (!value.is_object()) return fail(type_mismatch(value, "a map"));
  KeyMap map;
  for (const auto& [key, text] : value.items()) {
    if (!text.is_string()) return fail(type_mismatch(text, "a string"));
    map[key] = text.get<std::string>();
  }
  return map;
}

// Reads the arguments of one call, one key at a time in the command's order. When the
// arguments are not an object, every key counts as absent.
class ArgReader {
 public:
  // Copies neither the name's characters nor the arguments, so both must outlive the reader.
  ArgReader(std::string_view command, const json& args) : command_(command), args_(args) {}

  // A null value counts as present here and goes to the reader, unlike in optional. If
  // inspect_recovery is called without path, the inner message is "command inspect_recovery
  // missing required key path", and argument_error puts the key and the command in front of it.
  template <class T>
  Result<T> required(const char* key, Result<T> (*reader)(const json&)) const {
    const json* value = find(key);
    if (!value) {
      return argument_error(key, fmt::format("command {} missing required key {}", command_, key));
    }
    auto read = reader(*value);
    if (!read) return argument_error(key, read.error());
    return read;
  }

  // Absent or null is none.
  template <class T>
  Result<std::optional<T>> optional(const char* key, Result<T> (*reader)(const json&)) const {
    const json* value = find(key);
    if (!value || value->is_null()) return std::optional<T>{};
    auto read = reader(*value);
    // A value that is present but unreadable is an error, not none, so a malformed region cannot
    // pass for a call without one.
    if (!read) return argument_error(key, read.error());
    return std::optional<T>(std::move(read.value()));
  }

 private:
  const json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
  }

  Failure argument_error(const char* key, const std::string& message) const {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message));
  }

  std::string_view command_;
  const json& args_;
};

// Stops the command at the first argument that cannot be read.
#define READ_ARG(var, expr)                         \
  auto var##_read = (expr);                         \
  if (!var##_read) return fail(var##_read.error()); \
  auto& var = var##_read.value()

// Answers as JSON text; a failure here is the writer's and becomes "JSON error: {}".
Result<std::string> written(Result<std::string> json_text) {
  if (!json_text) return fail("JSON error: " + json_text.error());
  return json_text;
}

// The body's own error text passes through unchanged; only a failure to write the status gets the
// prefix from written.
Result<std::string> answer_status(Result<RecorderStatus> status) {
  if (!status) return fail(status.error());
  return written(status_json(status.value()));
}

Result<std::string> answer_nothing(Status done) {
  if (!done) return fail(done.error());
  return std::string("null");
}

Result<std::string> answer_flag(Result<bool> flag) {
  if (!flag) return fail(flag.error());
  return std::string(flag.value() ? "true" : "false");
}

Result<std::string> answer_text(Result<std::string> text) {
  if (!text) return fail(text.error());
  return json_string(text.value());
}

// There are three outcomes: an error rejects the call, no path is a successful answer of null, and
// a path is written as JSON.
Result<std::string> answer_path(Result<std::optional<Path>> path) {
  if (!path) return fail(path.error());
  if (!path.value()) return std::string("null");
  return written(path_json(path.value().value()));
}

Result<std::string> answer_map(Result<std::optional<KeyMap>> map) {
  if (!map) return fail(map.error());
  if (!map.value()) return std::string("null");
  return text_map_json(map.value().value());
}

// The synchronous commands: read, run in place, answer.
Result<std::string> run_sync(Command command, std::string_view name, const json& args,
                             Window& window, const CommandBodies& b) {
  const ArgReader in(name, args);
  switch (command) {
    case Command::get_state:
      return written(status_json(b.get_state()));
    case Command::list_monitors:
      return monitors_json(b.list_monitors());
    case Command::audio_device:
      return answer_text(b.audio_device());
    case Command::default_folder: {
      auto folder = b.default_folder();
      if (!folder) return fail(folder.error());
      return written(path_json(folder.value()));
    }
    // READ_ARG declares variables and may return from the function, so each case that uses it
    // needs its own braces: without them, later labels would jump past initialisations, which C++
    // forbids. The variables refer to results local to the block and stay valid through the body's
    // call. If version and target are both bad, only version is reported, because it is read
    // first.
    case Command::start: {
      READ_ARG(version, in.required("version", read_u64));
      READ_ARG(target, in.required("target", read_monitor));
      READ_ARG(region, in.required("region", read_region));
      READ_ARG(cursor, in.required("cursor", read_flag));
      READ_ARG(webm, in.required("webm", read_flag));
      READ_ARG(sound, in.required("sound", read_flag));
      READ_ARG(folder, in.required("folder", read_path));
      return answer_status(b.start(window, version, target, region, cursor, webm, sound, folder));
    }
    case Command::control: {
      READ_ARG(session, in.required("session", read_u64));
      READ_ARG(version, in.required("version", read_u64));
      READ_ARG(action, in.required("action", read_text));
      return answer_status(b.control(window, session, version, action));
    }
    case Command::restore_stopped_panel: {
      READ_ARG(session, in.required("session", read_u64));
      return answer_flag(b.restore_stopped_panel(window, session));
    }
    // With either target or region absent or null, commands::border keeps its default 0 by 0
    // rectangle, which removes the border. The generation is required in both cases.
    case Command::border: {
      READ_ARG(target, in.optional("target", read_monitor));
      READ_ARG(region, in.optional("region", read_region));
      READ_ARG(generation, in.required("generation", read_u32));
      return answer_nothing(b.border(window, target, region, generation));
    }
    case Command::pin: {
      READ_ARG(value, in.required("value", read_flag));
      return answer_nothing(b.pin(window, value));
    }
    case Command::panel_hidden_required:
      return answer_flag(b.panel_hidden_required(window));
    case Command::tray_shown:
      return answer_flag(b.tray_shown());
    case Command::widget_mode: {
      READ_ARG(enabled, in.required("enabled", read_flag));
      return answer_nothing(b.widget_mode(window, enabled));
    }
    case Command::hide_widget:
      return answer_nothing(b.hide_widget(window));
    case Command::fit_panel_height: {
      READ_ARG(height, in.required("height", read_u32));
      return answer_nothing(b.fit_panel_height(window, height));
    }
    // Here folder is a flag, whereas start and prepare_output read a path under the same key.
    case Command::open_output: {
      READ_ARG(folder, in.required("folder", read_flag));
      READ_ARG(pending, in.optional("pending", read_path));
      return answer_nothing(b.open_output(folder, pending));
    }
    case Command::saved_keys:
      return answer_map(b.saved_keys());
    case Command::apply_keys: {
      READ_ARG(keys, in.required("keys", read_map));
      READ_ARG(persist, in.required("persist", read_flag));
      return answer_nothing(b.apply_keys(keys, persist));
    }
    // Reached only if is_async and this switch fall out of step; the caller then still gets a
    // rejection.
    default:
      return fail("not a synchronous command");
  }
}

// The asynchronous commands, on a runtime worker.
Result<std::string> run_async(Command command, std::string_view name, const json& args,
                              const CommandBodies& b) {
  const ArgReader in(name, args);
  switch (command) {
    case Command::prepare_output: {
      READ_ARG(folder, in.required("folder", read_path));
      READ_ARG(target, in.required("target", read_monitor));
      READ_ARG(region, in.required("region", read_region));
      READ_ARG(webm, in.required("webm", read_flag));
      READ_ARG(sound, in.required("sound", read_flag));
      return answer_text(b.prepare_output(folder, target, region, webm, sound));
    }
    case Command::select_region: {
      READ_ARG(target, in.required("target", read_monitor));
      auto region = b.select_region(target);
      if (!region) return fail(region.error());
      // A region of none is a successful answer of null, separate from the failure returned above.
      return region.value() ? region_json(region.value().value()) : std::string("null");
    }
    case Command::choose_folder:
      return answer_path(b.choose_folder());
    case Command::inspect_recovery: {
      READ_ARG(path, in.required("path", read_path));
      return answer_text(b.inspect_recovery(path));
    }
    case Command::save_as:
      return answer_path(b.save_as());
    default:
      return fail("not an asynchronous command");
  }
}

// Decides which run function receives the command, so this list must match the cases of run_async.
// A command missing here goes to run_sync and is rejected by its default.
bool is_async(Command command) {
  switch (command) {
    case Command::prepare_output:
    case Command::select_region:
    case Command::choose_folder:
    case Command::inspect_recovery:
    case Command::save_as:
      return true;
    default:
      return false;
  }
}

// Calling an empty std::function throws std::bad_function_call, so dispatch_command asks here
// first and treats an unbound command like an unknown one. The switch has no default label, which
// lets a compiler that checks enum switches point out a forgotten command; at run time such a
// command counts as unbound.
bool bound(Command command, const CommandBodies& b) {
  switch (command) {
    case Command::get_state:
      return bool(b.get_state);
    case Command::list_monitors:
      return bool(b.list_monitors);
    case Command::audio_device:
      return bool(b.audio_device);
    case Command::default_folder:
      return bool(b.default_folder);
    case Command::start:
      return bool(b.start);
    case Command::control:
      return bool(b.control);
    case Command::restore_stopped_panel:
      return bool(b.restore_stopped_panel);
    case Command::border:
      return bool(b.border);
    case Command::pin:
      return bool(b.pin);
    case Command::panel_hidden_required:
      return bool(b.panel_hidden_required);
    case Command::tray_shown:
      return bool(b.tray_shown);
    case Command::widget_mode:
      return bool(b.widget_mode);
    case Command::hide_widget:
      return bool(b.hide_widget);
    case Command::fit_panel_height:
      return bool(b.fit_panel_height);
    case Command::open_output:
      return bool(b.open_output);
    case Command::saved_keys:
      return bool(b.saved_keys);
    case Command::apply_keys:
      return bool(b.apply_keys);
    case Command::prepare_output:
      return bool(b.prepare_output);
    case Command::select_region:
      return bool(b.select_region);
    case Command::choose_folder:
      return bool(b.choose_folder);
    case Command::inspect_recovery:
      return bool(b.inspect_recovery);
    case Command::save_as:
      return bool(b.save_as);
  }
  return false;
}

void respond(platform::Responder& responder, Result<std::string> answer) {
  if (answer) {
    responder.answer(std::move(answer.value()));
  } else {
    responder.reject(answer.error());
  }
}

}  // namespace

// False means the call was not taken, because the name is unknown or has no body, and the
// responder is left untouched. True means it was taken, even if the command fails, since failures
// travel through the responder.
bool dispatch_command(platform::Call& call, platform::Shell& shell, const CommandBodies& bodies) {
  const auto command = recognize_command(call.name);
  if (!command || !bound(*command, bodies)) return false;
  if (is_async(*command)) {
    // The arguments go to the task by move: a copy of a JSON value recurses through its depth.
    shell.spawn([command = *command, name = call.name, args = std::move(call.args),
                 responder = call.responder, &bodies]() mutable {
      // The task owns name and args because run_async only refers to them while it works. The
      // bodies are captured by reference and must outlive the task.
      respond(responder, run_async(command, name, args, bodies));
    });
    // The task may not have answered yet. call.args has been moved from, so nothing after the
    // spawn may rely on its contents.
    return true;
  }
  // Runs on the caller's thread and answers before returning, so a slow body holds the caller up.
  // The window is dereferenced even for commands whose body takes none, so it must not be null on
  // this route.
  respond(call.responder, run_sync(*command, call.name, call.args, *call.window, bodies));
  return true;
}
