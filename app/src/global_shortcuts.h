// The three page actions bound to system-wide shortcuts: registering them, saving them in
// shortcuts.json, and turning a press into the "recorder-key" event.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app_state.h"

using ShortcutMap = std::map<std::string, std::string>;

inline constexpr char kShortcutsFile[] = "shortcuts.json";

// Registers exactly the non-empty shortcuts of `keys`, each for its action; with `persist`,
// also saves `keys`. A failure leaves what was registered and saved before the call.
Result<void> apply_keys(App& app, const ShortcutMap& keys, bool persist);

// The saved map, or none when shortcuts.json does not exist.
Result<std::optional<ShortcutMap>> saved_keys(App& app);

void on_global_shortcut(App& app, const platform::Hotkey& shortcut, platform::KeyState state);

// Keeps a registered shortcut whose id is in KeyActions; unregisters the others.
bool retain_registered_key(App& app, const platform::Hotkey& shortcut);

// The file's bytes: one compact object, members in byte order of their names.
std::string shortcuts_json(const ShortcutMap& keys);
