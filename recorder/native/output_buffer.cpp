/*
 * Copies UTF-16 text with its NUL: seven units need a capacity of eight.
 */
#include "output_buffer.h"

#include <algorithm>

bool write_to_buffer(std::u16string_view text, char16_t* buffer, uint32_t capacity) {
  if (buffer == nullptr || text.size() >= capacity) return false;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return true;
}
