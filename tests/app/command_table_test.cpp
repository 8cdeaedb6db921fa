// Every call in command_table.json, through the bridge on the fake shell: the answer's exact
// text or the rejection's text, and what the body was handed. The page's fake back end reads
// the same file.
#include <gtest/gtest.h>

#include <fstream>

#include "command_bridge.h"
#include "platform/fake/fake_shell.h"
#include "platform/page_message.h"

using nlohmann::ordered_json;

namespace {

Path read_path_value(const ordered_json& value) {
  if (value.is_object()) {  // {"hex": "..."} for bytes that are not UTF-8
    std::string bytes;
    const auto hex = value.at("hex").get<std::string>();
    // Two hex digits make one byte: "2fff" gives 0x2f ('/') and then 0xff. The bound keeps substr
    // on full pairs, so empty text gives an empty path and a lone last digit is not read.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return Path(bytes);
  }
  return Path(value.get<std::string>());
}

// Reads its fields with at(), so a case that leaves one out, or names a phase the map lacks,
// throws instead of passing with a default. A null "last" leaves the optional empty.
RecorderStatus read_status(const ordered_json& value) {
  static const std::map<std::string, RecordingPhase> phases = {
      {"idle", RecordingPhase::idle},           {"starting", RecordingPhase::starting},
      {"recording", RecordingPhase::recording}, {"paused", RecordingPhase::paused},
      {"finishing", RecordingPhase::finishing}, {"saved", RecordingPhase::saved},
      {"failed", RecordingPhase::failed}};
  RecorderStatus status;
  status.session = value.at("session");
  status.version = value.at("version");
  status.phase = phases.at(value.at("phase"));
  status.frames = value.at("frames");
  if (!value.at("last").is_null()) status.last = read_path_value(value.at("last"));
  for (const auto& path : value.at("pending")) status.pending.push_back(read_path_value(path));
  status.message = value.at("message");
  return status;
}

// A monitor stands in the table as seven values told apart by position, and list_monitors below
// reads them in this same order, so a change here has to be made there and in the table too.
ordered_json monitor_value(const Monitor& m) {
  return {m.id, m.name, m.primary, m.left, m.top, m.width, m.height};
}
ordered_json region_value(const Region& r) { return {r.x, r.y, r.width, r.height}; }
// An absent value becomes null and keeps its position: border without a target or region at
// generation 3 is recorded as [null,null,3].
template <class T, class F>
ordered_json optional_value(const std::optional<T>& value, F convert) {
  return value ? convert(*value) : ordered_json(nullptr);
}
ordered_json path_value(const Path& path) { return path.native(); }

// Bodies that record what they were handed and answer from the case's "given" section.
struct ScriptedBodies {
  ordered_json given;
  // get_state, list_monitors, audio_device, default_folder and saved_keys leave this null even
  // when they run. Bodies such as tray_shown record an empty array, which does not equal null, so
  // a case can tell that they ran.
  ordered_json handed = nullptr;
  // The lambdas hold `this`, so the object must stay at one address while they can be called: a
  // copy's bodies would still read and write the first object.
  CommandBodies bodies;

  // Bodies that record arguments do so before they look here, so a case with an error can still
  // check what reached the body.
  std::optional<std::string> error() const {
    if (given.contains("error")) return given.at("error").get<std::string>();
    return std::nullopt;
  }
  RecorderStatus status() const {
    return read_status(given.value(
        "status",
        ordered_json::parse(
            R"({"session":0,"version":0,"phase":"idle","frames":0,"last":null,"pending":[],"message":""})")));
  }
  // The value is built before the error is looked at, so a "status" or "folder" in a case must be
  // readable even when the case also gives an error.
  template <class T>
  Result<T> answer(T value) const {
    if (auto text = error()) return fail(text.value());
    return value;
  }
  Status done() const {
    if (auto text = error()) return fail(text.value());
    return {};
  }

  ScriptedBodies(ordered_json given_values) : given(std::move(given_values)) {
    auto& b = bodies;
    b.get_state = [this] { return status(); };
    b.list_monitors = [this] {
      std::vector<Monitor> list;
      // A case without "monitors" answers an empty list, not an error.
      for (const auto& m : given.value("monitors", ordered_json::array())) {
        list.push_back({m[0], m[1], m[2], m[3], m[4], m[5], m[6]});
      }
      return list;
    };
    b.audio_device = [this] {
      return answer<std::string>(given.value("audio_device", "Speakers"));
    };
    b.default_folder = [this] {
      return answer(read_path_value(given.value("folder", ordered_json("/home/user/Videos"))));
    };
    b.start = [this](Window&, uint64_t version, const Monitor& target, const Region& region,
                     bool cursor, bool webm, bool sound, const Path& folder) {
      // Three flags stand side by side here, so a dispatcher that swapped two of them would show
      // only in a case where those two differ.
      handed = {version, monitor_value(target), region_value(region), cursor, webm,
                sound,   path_value(folder)};
      return answer(status());
    };
    b.control = [this](Window&, uint64_t session, uint64_t version, const std::string& action) {
      handed = {session, version, action};
      return answer(status());
    };
    b.restore_stopped_panel = [this](Window&, uint64_t session) {
      // Braces around a single number still make an array: session 7 is recorded as [7], not 7.
      handed = {session};
      return answer(true);
    };
    b.border = [this](Window&, const std::optional<Monitor>& target,
                      const std::optional<Region>& region, uint32_t generation) {
      handed = {optional_value(target, monitor_value), optional_value(region, region_value),
                generation};
      return done();
    };
    b.pin = [this](Window&, bool value) {
      handed = {value};
      return done();
    };
    b.panel_hidden_required = [this](Window&) {
      handed = ordered_json::array();
      return true;
    };
    b.tray_shown = [this] {
      handed = ordered_json::array();
      return false;
    };
    b.widget_mode = [this](Window&, bool enabled) {
      handed = {enabled};
      return done();
    };
    b.hide_widget = [this](Window&) {
      handed = ordered_json::array();
      return done();
    };
    b.fit_panel_height = [this](Window&, uint32_t height) {
      handed = {height};
      return done();
    };
    b.open_output = [this](bool folder, const std::optional<Path>& pending) {
      handed = {folder, optional_value(pending, path_value)};
      return done();
    };
    // Three outcomes: the error, an empty optional when "keys" is absent or null, or the map read
    // from it. The return type is spelled out because the branches return different types, from
    // which a lambda cannot deduce one.
    b.saved_keys = [this]() -> Result<std::optional<KeyMap>> {
      if (auto text = error()) return fail(text.value());
      const auto keys = given.value("keys", ordered_json(nullptr));
      if (keys.is_null()) return std::optional<KeyMap>{};
      return std::optional<KeyMap>(keys.get<KeyMap>());
    };
    b.apply_keys = [this](const KeyMap& keys, bool persist) {
      handed = {ordered_json(keys), persist};
      return done();
    };
    b.prepare_output = [this](const Path& folder, const Monitor& target, const Region& region,
                              bool webm, bool sound) {
      handed = {path_value(folder), monitor_value(target), region_value(region), webm, sound};
      // Without the explicit type, T would be deduced from the literal as const char* and the
      // Result would be of another type.
      return answer<std::string>("출력 준비 완료");
    };
    b.select_region = [this](const Monitor& target) -> Result<std::optional<Region>> {
      handed = {monitor_value(target)};
      if (auto text = error()) return fail(text.value());
      // A case without "region" succeeds with an empty optional, which the bridge has to tell
      // apart from both a region and an error.
      if (!given.contains("region")) return std::optional<Region>{};
      const auto& r = given.at("region");
      return std::optional<Region>(Region{r[0], r[1], r[2], r[3]});
    };
    auto chosen_path = [this]() -> Result<std::optional<Path>> {
      if (auto text = error()) return fail(text.value());
      if (!given.contains("path")) return std::optional<Path>{};
      return std::optional<Path>(read_path_value(given.at("path")));
    };
    // Captures chosen_path by copy because the local ends with the constructor, while this body is
    // called later.
    b.choose_folder = [this, chosen_path] {
      handed = ordered_json::array();
      return chosen_path();
    };
    b.inspect_recovery = [this](const Path& path) {
      handed = {path_value(path)};
      return answer<std::string>("복구 확인 결과");
    };
    b.save_as = [this, chosen_path] {
      handed = ordered_json::array();
      return chosen_path();
    };
  }
};

// The hook keeps references, so the shell and the bodies must both be there whenever a command
// arrives. What dispatch_command returns is passed on, which lets the shell answer a call the
// bridge did not take.
platform::ShellHooks bridge_hooks(platform::Shell& shell, const CommandBodies& bodies) {
  platform::ShellHooks hooks;
  hooks.on_command = [&shell, &bodies](platform::Call& call) {
    return dispatch_command(call, shell, bodies);
  };
  return hooks;
}

struct TableCase {
  std::string label;
  ordered_json spec;
};

// Runs while the parameterized tests are being registered, before the first of them starts. A
// table that cannot be opened or parsed therefore throws there and does not show as one failed
// case.
std::vector<TableCase> load_cases() {
  std::ifstream file(COMMAND_TABLE);
  const auto table = ordered_json::parse(file);
  std::vector<TableCase> cases;
  for (const auto& spec : table.at("cases")) cases.push_back({spec.at("label"), spec});
  return cases;
}

class CommandTable : public testing::TestWithParam<TableCase> {};

TEST_P(CommandTable, AnswersOrRejectsAsListed) {
  const auto& spec = GetParam().spec;
  platform::FakeShell shell;
  ScriptedBodies scripted(spec.value("given", ordered_json::object()));
  ASSERT_TRUE(shell.start(bridge_hooks(shell, scripted.bodies)).ok());

  // The call goes in as the page's message text, read the way the real shell reads it.
  // args_text keeps forms that a parsed value cannot (repeated members, a NUL between values);
  // args_nested puts `depth` nested arrays in place of the @ in its text.
  std::string args_text;
  // args_nested is taken before args_text, and that before args. At depth 3 the text {"value":@}
  // becomes {"value":[[[]]]}. A text without @ makes replace throw, since find then answers npos.
  if (spec.contains("args_nested")) {
    const auto& nested = spec.at("args_nested");
    const auto depth = nested.at("depth").get<size_t>();
    args_text = nested.at("text").get<std::string>();
    args_text.replace(args_text.find('@'), 1, std::string(depth, '[') + std::string(depth, ']'));
  } else if (spec.contains("args_text")) {
    args_text = spec.at("args_text").get<std::string>();
  } else {
    args_text = spec.at("args").dump();
  }
  // The name is dumped as a JSON string, so quotes in it are escaped, but the arguments are joined
  // in as raw text: parsing them here first would lose the malformed and repeated forms a case is
  // about.
  const std::string message = R"({"cmd":)" +
                              nlohmann::json(spec.at("name").get<std::string>()).dump() +
                              R"(,"args":)" + args_text + "}";
  auto read = platform::parse_page_message(message);
  auto answer = std::make_shared<platform::FakeShell::Answer>();
  // A message the parser refuses never reaches the shell. Its error is put in as a finished
  // rejection, so the checks below treat it like one that came from a body.
  if (read) {
    answer = shell.call(read->name, std::move(read->args));
    // The shell's tasks have to end before the answer is read, or a command that answers from a
    // task would still be open at the check of `done`.
    shell.wait_tasks();
  } else {
    *answer = {true, false, read.error()};
  }

  ASSERT_TRUE(answer->done);
  if (spec.contains("rejection")) {
    EXPECT_FALSE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text, spec.at("rejection").get<std::string>());
  } else {
    EXPECT_TRUE(answer->ok) << answer->text;
    // Compares text, not values, so the order of members counts too. ordered_json keeps the order
    // written in the table, where plain json would sort the members by name.
    EXPECT_EQ(answer->text, spec.at("answer").dump());
  }
  // What the body was handed; null when no body ran.
  EXPECT_EQ(scripted.handed, spec.value("handed", ordered_json(nullptr))) << scripted.handed.dump();
}

INSTANTIATE_TEST_SUITE_P(Calls, CommandTable, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<TableCase>& info) {
                           // GoogleTest refuses duplicate test names, and characters other than
                           // letters and digits all turn into '_': the labels "a-b" and "a b"
                           // would clash as a_b. The cast is needed because isalnum is undefined
                           // for negative char values, which bytes outside ASCII can be.
                           std::string name;
                           for (char c : info.param.label)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Tries near misses of each name as well: for "pin", both "pinx" and "in" must be refused, which
// catches a match by prefix or suffix. The set catches two names that lead to the same command,
// since its size would then fall below 22.
TEST(CommandBridge, RecognisesExactlyTheTwentyTwoNames) {
  const char* names[] = {"get_state",
                         "list_monitors",
                         "audio_device",
                         "default_folder",
                         "start",
                         "control",
                         "restore_stopped_panel",
                         "border",
                         "pin",
                         "panel_hidden_required",
                         "tray_shown",
                         "widget_mode",
                         "hide_widget",
                         "fit_panel_height",
                         "open_output",
                         "saved_keys",
                         "apply_keys",
                         "prepare_output",
                         "select_region",
                         "choose_folder",
                         "inspect_recovery",
                         "save_as"};
  std::set<Command> seen;
  for (const char* name : names) {
    auto command = recognize_command(name);
    ASSERT_TRUE(command) << name;
    seen.insert(*command);
    std::string longer = std::string(name) + "x";
    EXPECT_FALSE(recognize_command(longer)) << longer;
    EXPECT_FALSE(recognize_command(std::string_view(name).substr(1))) << name;
  }
  EXPECT_EQ(seen.size(), 22u);
}

TEST(CommandBridge, UnboundBodyLeavesTheCallToTheShell) {
  platform::FakeShell shell;
  CommandBodies none;
  ASSERT_TRUE(shell.start(bridge_hooks(shell, none)).ok());
  // The nested braces make the object {"value":true}. With no pin body set, the expected text is
  // the shell's own answer for a command nobody handles.
  auto answer = shell.call("pin", {{"value", true}});
  EXPECT_EQ(answer->text, "Command pin not found");
}

}  // namespace
