// A global shortcut takes its keys from the whole desktop: keys that programs type with are
// refused unless Ctrl, Alt or Super is held with them.
#include "global_shortcuts.h"
#include "program_fixture.h"

namespace {

constexpr char kNeedsModifier[] =
    "전역 단축키는 Ctrl, Alt, Super 중 하나와 함께 누르세요. F1~F24, Pause, ScrollLock, "
    "PrintScreen과 미디어 키만 단독으로 쓸 수 있습니다.";

class LoneKeyTest : public ProgramTest {
 protected:
  void SetUp() override { start_program(); }

  platform::FakeShell::Answer apply(const std::string& select) {
    return call("apply_keys",
                {{"keys", {{"select", select}, {"record", "Ctrl+Shift+F9"}}}, {"persist", false}});
  }
  bool registered(const std::string& text) {
    return shell_.is_hotkey_registered(platform::parse_hotkey(text).value());
  }
};

TEST_F(LoneKeyTest, TypedKeysNeedCtrlAltOrSuper) {
  for (const char* text : {"Tab", "Space", "KeyA", "Digit1", "Enter", "Escape", "ArrowUp",
                           "Numpad5", "CapsLock", "shift+KeyA", "Shift+Tab"}) {
    const auto answer = apply(text);
    EXPECT_FALSE(answer.ok) << text;
    EXPECT_EQ(answer.text, kNeedsModifier) << text;
    // Refused while checking: the valid entry of the same call is not registered either.
    EXPECT_FALSE(registered(text)) << text;
    EXPECT_FALSE(registered("Ctrl+Shift+F9")) << text;
  }
  EXPECT_TRUE(app().key_actions.actions.empty());
}

TEST_F(LoneKeyTest, FunctionAndSystemKeysMayStandAlone) {
  for (const char* text : {"F1", "F9", "F24", "Shift+F8", "Pause", "ScrollLock", "PrintScreen",
                           "Ctrl+Tab", "Alt+Space", "Super+KeyA", "ctrl+shift+digit1"}) {
    const auto answer = apply(text);
    EXPECT_TRUE(answer.ok) << text << ": " << answer.text;
    EXPECT_TRUE(registered(text)) << text;
  }
}

}  // namespace
