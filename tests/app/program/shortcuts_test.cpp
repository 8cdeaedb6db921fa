// Registering the three actions' global shortcuts: checks before registering, roll-back,
// pruning, saving shortcuts.json, and presses turned into "recorder-key".
#include "global_shortcuts.h"
#include "program_fixture.h"

namespace {

// Just for texts that parse, since the value is taken without a check.
platform::Hotkey hotkey(const std::string& text) { return platform::parse_hotkey(text).value(); }

class ShortcutsTest : public ProgramTest {
 protected:
  void SetUp() override { start_program(); }

  platform::FakeShell::Answer apply(nlohmann::json keys, bool persist = false) {
    return call("apply_keys", {{"keys", std::move(keys)}, {"persist", persist}});
  }
  // Asks the shell, not the program's own list, so it tells what the desktop would really deliver.
  bool registered(const std::string& text) { return shell_.is_hotkey_registered(hotkey(text)); }
  std::filesystem::path file() { return shell_.data_dir / "shortcuts.json"; }
};

// An empty text means that the action has no shortcut, so one of the three entries is registered.
// A release sends nothing; the press sends an array of the action's name and the recorder's
// current status.
TEST_F(ShortcutsTest, OneShortcutRegisteredAndItsPressSendsTheActionAndStatus) {
  ASSERT_TRUE(apply({{"select", "Ctrl+Shift+F8"}, {"record", ""}, {"pause", ""}}).ok);
  EXPECT_TRUE(registered("Ctrl+Shift+F8"));
  shell_.press_hotkey(hotkey("Ctrl+Shift+F8"), platform::KeyState::released);
  shell_.run_pending();
  EXPECT_TRUE(shell_.emitted().empty());
  shell_.press_hotkey(hotkey("Ctrl+Shift+F8"));
  shell_.run_pending();
  ASSERT_EQ(shell_.emitted().size(), 1u);
  EXPECT_EQ(shell_.emitted()[0].event, "recorder-key");
  EXPECT_EQ(shell_.emitted()[0].payload,
            R"(["select",{"session":0,"version":0,"phase":"idle","frames":0,"last":null,)"
            R"("pending":[],"message":""}])");
}

// The whole map is checked before anything is registered, so one bad entry leaves the desktop
// untouched even when the others are fine.
TEST_F(ShortcutsTest, CheckingFailuresRegisterNothing) {
  struct Case {
    nlohmann::json keys;
    std::string error;
  };
  // In the first case "stop" sorts last, after three valid entries, and still none of them is
  // registered. In the second the two texts differ in case and in the order of modifiers but mean
  // the same hotkey.
  const std::vector<Case> cases = {
      {{{"select", "Ctrl+Shift+F8"},
        {"record", "Ctrl+Shift+F9"},
        {"pause", "Ctrl+Shift+F10"},
        {"stop", "Ctrl+F1"}},
       "지원하지 않는 단축키입니다."},
      // Byte order: "record" comes before "select", so the clash names select's text.
      {{{"record", "Ctrl+Shift+F9"}, {"select", "shift+ctrl+F9"}}, "중복 단축키 · shift+ctrl+F9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(c.keys).text, c.error) << c.keys.dump();
    EXPECT_FALSE(registered("Ctrl+Shift+F8"));
    EXPECT_FALSE(registered("Ctrl+Shift+F9"));
  }
  // A malformed entry earlier in byte order is reported instead of the unknown action.
  const auto malformed = apply({{"pause", "Ctrl+Nothing"}, {"stop", "Ctrl+F1"}});
  EXPECT_FALSE(malformed.ok);
  // Entries are checked in byte order and the first error wins: "pause" comes before "stop", so
  // its parse error is the answer.
  EXPECT_NE(malformed.text, "지원하지 않는 단축키입니다.");
}

// The roll-back must undo just what the failing call added. Ctrl+Shift+F10 was registered by the
// first call and is named again in the second, so it has to survive.
TEST_F(ShortcutsTest, RefusedRegistrationRollsBackThisCallOnly) {
  ASSERT_TRUE(apply({{"pause", "Ctrl+Shift+F10"}}).ok);
  // Makes the shell refuse this hotkey as if another program owned it; the text itself is valid
  // and passes the checks.
  shell_.hold_hotkey_elsewhere(hotkey("Ctrl+Shift+F9").id);
  const auto answer = apply(
      {{"pause", "Ctrl+Shift+F10"}, {"record", "Ctrl+Shift+F9"}, {"select", "Ctrl+F8"}}, true);
  EXPECT_EQ(answer.text,
            "Ctrl+Shift+F9 등록 실패 · the hotkey is already registered by another program");
  EXPECT_TRUE(registered("Ctrl+Shift+F10")) << "registered before the call";
  EXPECT_FALSE(registered("Ctrl+F8"));
  // The call asked to persist, but a map that could not be registered must not be saved, or the
  // next start would read it.
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Being registered is not enough: the press must still find its action after the roll-back.
  shell_.press_hotkey(hotkey("Ctrl+Shift+F10"));
  shell_.run_pending();
  EXPECT_EQ(shell_.emitted().size(), 1u);
}

// Applying a map replaces the earlier one: hotkeys it no longer names are unregistered, and those
// it still names are kept even under another action.
TEST_F(ShortcutsTest, EmptiedAndMovedShortcutsArePrunedOrKept) {
  ASSERT_TRUE(apply({{"select", "Ctrl+Shift+F8"}, {"record", "Ctrl+Shift+F9"}}).ok);
  // Same map again: nothing new, everything kept.
  ASSERT_TRUE(apply({{"select", "Ctrl+Shift+F8"}, {"record", "Ctrl+Shift+F9"}}).ok);
  // Ctrl+Shift+F8 and F9 are known from the first call, so they are neither refused as taken nor
  // listed twice.
  EXPECT_EQ(app().registered_keys.keys.size(), 2u);
  // F8 moves to "record", F9 is dropped.
  ASSERT_TRUE(apply({{"select", ""}, {"record", "Ctrl+Shift+F8"}}).ok);
  EXPECT_TRUE(registered("Ctrl+Shift+F8"));
  EXPECT_FALSE(registered("Ctrl+Shift+F9"));
  EXPECT_EQ(app().registered_keys.keys.size(), 1u);
  shell_.press_hotkey(hotkey("Ctrl+Shift+F8"));
  shell_.run_pending();
  ASSERT_EQ(shell_.emitted().size(), 1u);
  // The first ten characters hold the bracket, the quoted action and the comma. They show that F8
  // now means "record" and no longer "select".
  EXPECT_EQ(shell_.emitted()[0].payload.substr(0, 10), R"(["record",)");
}

// Without a file the saved map is null, which is not an error. Keys are written in byte order
// whatever order the page used, and are read back unchanged.
TEST_F(ShortcutsTest, PersistWritesTheMapAndSavedKeysReadsIt) {
  EXPECT_TRUE(answer_json("saved_keys").is_null());
  ASSERT_TRUE(
      apply({{"select", "Ctrl+Shift+F8"}, {"record", "Ctrl+Shift+F9"}, {"pause", "Ctrl+Shift+F10"}},
            true)
          .ok);
  EXPECT_EQ(read_file(file()),
            R"({"pause":"Ctrl+Shift+F10","record":"Ctrl+Shift+F9","select":"Ctrl+Shift+F8"})");
  EXPECT_EQ(call("saved_keys").text,
            R"({"pause":"Ctrl+Shift+F10","record":"Ctrl+Shift+F9","select":"Ctrl+Shift+F8"})");
  // Changes the registered keys without saving, so the file and the live shortcuts now differ on
  // purpose.
  ASSERT_TRUE(apply({{"select", "Ctrl+Alt+KeyA"}}, false).ok);
  EXPECT_EQ(read_file(file()),
            R"({"pause":"Ctrl+Shift+F10","record":"Ctrl+Shift+F9","select":"Ctrl+Shift+F8"})")
      << "persist false leaves the file";
  // Saving must leave no temporary file behind in the data folder.
  for (const auto& entry : std::filesystem::directory_iterator(shell_.data_dir)) {
    EXPECT_NE(entry.path().filename().string().substr(0, 4), ".tmp");
  }
}

// A file that exists but cannot be used is an error, unlike a missing one: an empty file is not
// JSON, and a number is no shortcut text.
TEST_F(ShortcutsTest, SavedKeysReportsUnreadableFiles) {
  write_file(file(), "");
  const auto empty = call("saved_keys");
  EXPECT_FALSE(empty.ok);
  EXPECT_NE(empty.text.find("parse_error"), std::string::npos) << empty.text;
  write_file(file(), R"({"select":5})");
  EXPECT_FALSE(call("saved_keys").ok);
  std::filesystem::remove(file());
  // A folder under the file's name makes the read itself fail; 21 is the Linux code for that.
  std::filesystem::create_directory(file());
  EXPECT_EQ(call("saved_keys").text, "Is a directory (os error 21)");
}

// Saving comes after registering, so a failed save has to take the new hotkey and its action back.
// Removing the data folder makes the write fail.
TEST_F(ShortcutsTest, FailedSaveUnregistersWhatThisCallRegistered) {
  std::filesystem::remove_all(shell_.data_dir);
  const auto answer = apply({{"select", "Ctrl+Shift+F8"}}, true);
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find(" at path \""), std::string::npos) << answer.text;
  EXPECT_FALSE(registered("Ctrl+Shift+F8"));
  EXPECT_TRUE(app().key_actions.actions.empty());
}

}  // namespace
