// The keys a global shortcut can name: UI Events code values with the X keysym of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The keysym of the key with this code ("F8" -> XK_F8), none for an unknown code.
std::optional<uint32_t> hotkey_keysym(std::string_view code);

}  // namespace platform
