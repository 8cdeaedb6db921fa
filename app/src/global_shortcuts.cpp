/*
 * Keeps three things in step: the hotkeys registered with the shell, the id-to-action map in
 * app.key_actions, and the list in app.registered_keys. apply_keys checks all entries, registers
 * the new ones, optionally saves, and only then swaps the map and drops hotkeys it no longer
 * names. A press arrives in on_global_shortcut, which looks its id up in that map and sends the
 * action to the page with the current recorder status. The two locks are taken one after the
 * other, never nested.
 */
#include "global_shortcuts.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "os_error.h"
#include "page_events.h"
#include "page_records.h"
#include "small_file.h"

namespace {

constexpr char kUnsupportedAction[] = "지원하지 않는 단축키입니다.";

constexpr char kNeedsModifier[] =
    "전역 단축키는 Ctrl, Alt, Super 중 하나와 함께 누르세요. F1~F24, Pause, ScrollLock, "
    "PrintScreen과 미디어 키만 단독으로 쓸 수 있습니다.";

bool known_action(const std::string& action) {
  return action == "pause" || action == "select" || action == "record";
}

// A global shortcut takes its keys from every program on the desktop. Keys that no program
// types with may stand alone; any other needs Ctrl, Alt or Super (Shift only changes what is
// typed, as Shift+KeyA or Shift+Tab).
bool usable_globally(const platform::Hotkey& shortcut) {
  using platform::Hotkey;
  // One of these modifiers is enough for any key. Shift alone is not: Shift+F5 passes only because
  // F5 is in the set below, while Shift+KeyA is refused.
  if (shortcut.modifiers & (Hotkey::kCtrl | Hotkey::kAlt | Hotkey::kSuper)) return true;
  static const std::set<std::string> lone = [] {
    std::set<std::string> keys = {
        "Pause",           "ScrollLock",      "PrintScreen",        "MediaPlayPause",
        "MediaStop",       "MediaTrackNext",  "MediaTrackPrevious", "MediaSelect",
        "AudioVolumeMute", "AudioVolumeDown", "AudioVolumeUp"};
    for (int n = 1; n <= 24; ++n) keys.insert("F" + std::to_string(n));
    return keys;
  }();
  return lone.contains(shortcut.code);
}

void unregister_all(App& app, const std::vector<platform::Hotkey>& shortcuts) {
  for (const auto& shortcut : shortcuts) (void)app.shell.unregister_hotkey(shortcut);
}

Result<void> save_shortcuts(App& app, const ShortcutMap& keys) {
  auto folder = app.shell.local_data_dir();
  if (!folder) return Failure{folder.error()};
  return replace_small_file(folder.value() / kShortcutsFile, shortcuts_json(keys));
}

}  // namespace

std::string shortcuts_json(const ShortcutMap& keys) { return text_map_json(keys); }

// Example: A is held for pause and B for select, and `keys` asks for pause on A and select on C. A
// is skipped as already registered, C is registered, the map becomes A to pause and C to select,
// and the last loop unregisters B, leaving A and C in the list.
Result<void> apply_keys(App& app, const ShortcutMap& keys, bool persist) {
  // Checking: nothing is registered until every entry reads well.
  std::map<std::uint32_t, std::string> next;
  std::vector<std::pair<platform::Hotkey, std::string>> parsed;
  for (const auto& [action, text] : keys) {
    if (!known_action(action)) return Failure{kUnsupportedAction};
    // An empty text means the action has no shortcut. It is not registered, but it is still
    // written out when saving.
    if (text.empty()) continue;
    auto shortcut = platform::parse_hotkey(text);
    if (!shortcut) return Failure{shortcut.error()};
    if (!usable_globally(shortcut.value())) return Failure{kNeedsModifier};
    // Duplicates are found by parsed id, not by text. With pause and record both on Ctrl+KeyP,
    // pause is inserted first and record then fails.
    if (!next.emplace(shortcut->id, action).second) return Failure{"중복 단축키 · " + text};
    parsed.emplace_back(shortcut.value(), text);
  }

  // Registering what is new; what this program holds already stays as it is.
  std::vector<platform::Hotkey> newly;
  App* handle = &app;
  // Until the map is swapped below, a press of a newly registered key finds no action and is
  // ignored.
  for (const auto& [shortcut, text] : parsed) {
    if (app.shell.is_hotkey_registered(shortcut)) continue;
    auto registered = app.shell.register_hotkey(
        shortcut, [handle](const platform::Hotkey& pressed, platform::KeyState state) {
          on_global_shortcut(*handle, pressed, state);
        });
    if (!registered) {
      // Only this call's registrations are undone; the earlier hotkeys and their map have not been
      // touched yet.
      unregister_all(app, newly);
      return Failure{text + " 등록 실패 · " + registered.error()};
    }
    newly.push_back(shortcut);
  }

  // Saving comes before the swap because it can fail, and up to here undoing `newly` is enough to
  // restore the former state.
  if (persist) {
    if (auto saved = save_shortcuts(app, keys); !saved) {
      unregister_all(app, newly);
      return saved;
    }
  }

  {
    std::lock_guard lock(app.key_actions.lock);
    app.key_actions.actions = std::move(next);
  }
  std::vector<platform::Hotkey> all;
  {
    std::lock_guard lock(app.registered_keys.lock);
    all = app.registered_keys.keys;
  }
  // Old and new hotkeys are filtered together against the swapped map, so this must follow the
  // swap.
  all.insert(all.end(), newly.begin(), newly.end());
  std::vector<platform::Hotkey> kept;
  for (const auto& shortcut : all) {
    if (retain_registered_key(app, shortcut)) kept.push_back(shortcut);
  }
  std::lock_guard lock(app.registered_keys.lock);
  app.registered_keys.keys = std::move(kept);
  return {};
}

// The lock is released before the shell is called; callers must not hold key_actions.lock, as it
// is taken here.
bool retain_registered_key(App& app, const platform::Hotkey& shortcut) {
  {
    std::lock_guard lock(app.key_actions.lock);
    if (app.key_actions.actions.contains(shortcut.id)) return true;
  }
  (void)app.shell.unregister_hotkey(shortcut);
  return false;
}

Result<std::optional<ShortcutMap>> saved_keys(App& app) {
  auto folder = app.shell.local_data_dir();
  if (!folder) return Failure{folder.error()};
  std::string bytes;
  if (const int error = read_whole_file(folder.value() / kShortcutsFile, bytes); error != 0) {
    // A missing file is an empty answer, distinct from a saved empty map. An existing file with no
    // content fails to parse and is reported as an error.
    if (error == ENOENT || error == ENOTDIR) return std::optional<ShortcutMap>{};
    return Failure{os_error_text(error)};
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    return Failure{error.what()};
  }
  if (!value.is_object()) return Failure{type_mismatch(value, "a map")};
  ShortcutMap keys;
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) return Failure{type_mismatch(text, "a string")};
    keys[name] = text.get<std::string>();
  }
  return std::optional<ShortcutMap>(std::move(keys));
}

void on_global_shortcut(App& app, const platform::Hotkey& shortcut, platform::KeyState state) {
  // Releases are ignored, so letting go of the key sends no second event.
  if (state != platform::KeyState::pressed) return;
  std::string action;
  {
    std::lock_guard lock(app.key_actions.lock);
    auto found = app.key_actions.actions.find(shortcut.id);
    if (found == app.key_actions.actions.end()) return;
    // Copied out so that the event is sent without holding the lock.
    action = found->second;
  }
  (void)emit_recorder_key(app.shell, action, app.recorder.status());
}
