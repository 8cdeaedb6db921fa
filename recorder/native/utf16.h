// Text crossing the engine's boundary is NUL-terminated UTF-16; inside we use UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace utf16 {

// Lossless conversion of a NUL-terminated UTF-16 string; nullopt for a null pointer or a
// string with an unpaired surrogate.
std::optional<std::string> to_utf8(const char16_t* text);

// Lossy conversion of a string coming back from a UTF-16 buffer: cut at the first NUL,
// unpaired surrogates replaced by U+FFFD.
std::string to_utf8_lossy(std::u16string_view text);

// UTF-8 to UTF-16; nullopt when the input is not valid UTF-8.
std::optional<std::u16string> from_utf8(std::string_view text);

// UTF-8 to UTF-16 with every invalid sequence replaced by U+FFFD.
std::u16string from_utf8_lossy(std::string_view text);

}  // namespace utf16
