// Text handed back through a caller's UTF-16 buffer.
#pragma once

#include <cstdint>
#include <string_view>

// Writes `text` and its NUL into `buffer` only when both fit into `capacity` code units;
// otherwise the buffer is left alone and the answer is false.
bool write_to_buffer(std::u16string_view text, char16_t* buffer, uint32_t capacity);
