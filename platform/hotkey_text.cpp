// Parses shortcut texts such as "Ctrl+Shift+F8" into a Hotkey.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "platform/hotkey_codes.h"
#include "platform/shell.h"

namespace platform {
namespace {

struct KeyCode {
  std::string code;
  uint32_t keysym;
};

// Builds the table once, on first use. Its order matters, because parse_hotkey derives ids from
// positions: letters are at 0 to 25, digits at 26 to 35, F1 to F24 at 36 to 59, Numpad digits at
// 60 to 69 and the named keys from 70. An entry put in the middle shifts the ids after it.
const std::vector<KeyCode>& key_codes() {
  static const std::vector<KeyCode> codes = [] {
    std::vector<KeyCode> list;
    // The keysyms are those of the lower-case letters: KeyA has 0x61, not 0x41.
    for (char c = 'A'; c <= 'Z'; ++c)
      list.push_back({std::string("Key") + c, uint32_t(c - 'A' + 'a')});
    for (char c = '0'; c <= '9'; ++c) list.push_back({std::string("Digit") + c, uint32_t(c)});
    // These keysyms are consecutive, so F8 is 0xffbe + 7 = 0xffc5.
    for (int n = 1; n <= 24; ++n)
      list.push_back({"F" + std::to_string(n), uint32_t(0xffbe + n - 1)});
    for (int n = 0; n <= 9; ++n)
      list.push_back({"Numpad" + std::to_string(n), uint32_t(0xffb0 + n)});
    // The size must match the entries: if it were larger, empty codes would fill the end and an
    // empty token would match one.
    const std::array<KeyCode, 38> named = {{
        {"Space", 0x20},
        {"Enter", 0xff0d},
        {"Escape", 0xff1b},
        {"Tab", 0xff09},
        {"Backspace", 0xff08},
        {"Delete", 0xffff},
        {"Insert", 0xff63},
        {"Home", 0xff50},
        {"End", 0xff57},
        {"PageUp", 0xff55},
        {"PageDown", 0xff56},
        {"ArrowLeft", 0xff51},
        {"ArrowUp", 0xff52},
        {"ArrowRight", 0xff53},
        {"ArrowDown", 0xff54},
        {"Minus", 0x2d},
        {"Equal", 0x3d},
        {"BracketLeft", 0x5b},
        {"BracketRight", 0x5d},
        {"Backslash", 0x5c},
        {"Semicolon", 0x3b},
        {"Quote", 0x27},
        {"Backquote", 0x60},
        {"Comma", 0x2c},
        {"Period", 0x2e},
        {"Slash", 0x2f},
        {"PrintScreen", 0xff61},
        {"ScrollLock", 0xff14},
        {"Pause", 0xff13},
        {"CapsLock", 0xffe5},
        {"NumLock", 0xff7f},
        {"NumpadAdd", 0xffab},
        {"NumpadSubtract", 0xffad},
        {"NumpadMultiply", 0xffaa},
        {"NumpadDivide", 0xffaf},
        {"NumpadDecimal", 0xffae},
        {"NumpadEnter", 0xff8d},
        {"ContextMenu", 0xff67},
    }};
    list.insert(list.end(), named.begin(), named.end());
    return list;
  }();
  return codes;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which it isn't
  // defined.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::optional<uint32_t> modifier(std::string_view token) {
  const std::string name = lower(token);
  if (name == "ctrl" || name == "control") return Hotkey::kCtrl;
  if (name == "shift") return Hotkey::kShift;
  if (name == "alt" || name == "option") return Hotkey::kAlt;
  if (name == "super" || name == "meta" || name == "cmd" || name == "command")
    return Hotkey::kSuper;
  return std::nullopt;
}

// Index into key_codes(); a bare letter or digit stands for its key.
std::optional<size_t> key_index(std::string_view token) {
  std::string name = lower(token);
  // "F" becomes "keyf", while "F8" stays "f8" and matches the function key.
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) name = "key" + name;
  if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) name = "digit" + name;
  const auto& codes = key_codes();
  for (size_t i = 0; i < codes.size(); ++i) {
    if (lower(codes[i].code) == name) return i;
  }
  return std::nullopt;
}

}  // namespace

// Needs the exact spelling, unlike key_index: "F8" is found, "f8" isn't.
std::optional<uint32_t> hotkey_keysym(std::string_view code) {
  for (const auto& key : key_codes()) {
    if (key.code == code) return key.keysym;
  }
  return std::nullopt;
}

// Reads the tokens between plus signs, in whatever order and case, with spaces around them
// allowed. A repeated modifier changes nothing, a second key fails, and an empty token, as in
// "Ctrl++F8" or an empty text, fails as unrecognized.
Result<Hotkey> parse_hotkey(std::string_view text) {
  Hotkey hotkey;
  std::optional<size_t> key;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    const std::string_view token = trim(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (auto mod = modifier(token)) {
      hotkey.modifiers |= *mod;
    } else if (auto index = key_index(token)) {
      if (key) {
        return fail("Unexpected hotkey string format: \"" + std::string(text) +
                    "\", a hotkey must have exactly one key");
      }
      key = index;
    } else {
      return fail("Couldn't recognize \"" + std::string(token) + "\" as a valid key for hotkey \"" +
                  std::string(text) + "\"");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached by texts made of modifiers alone, such as "Ctrl+Shift".
  if (!key) {
    return fail("Unexpected hotkey string format: \"" + std::string(text) +
                "\", a hotkey must have exactly one key");
  }
  hotkey.code = key_codes()[*key].code;
  // The modifiers go above the low 16 bits and the key's position plus one into them, so a
  // combination gets the same id however it is written, and the key part is never 0. F8 is at
  // position 43, so its low half is 44.
  hotkey.id = (hotkey.modifiers << 16) | static_cast<uint32_t>(*key + 1);
  return hotkey;
}

}  // namespace platform
