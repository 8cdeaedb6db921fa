/*
 * Decodes UTF-8 one code point at a time to validate text and to cut it at white space; a separate
 * parser turns text into a 32-bit number. Bad input gives false or an empty optional, not a
 * partial result.
 */
#include "unicode_text.h"

#include <limits>

namespace {

// Decodes one code point at `at`, advancing it; none for an ill-formed sequence (overlong
// forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> decode(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes; C0
  // 80 gives 0, below 0x80, and is refused as overlong.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot lead a sequence.
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  at += length;
  return value;
}

// The White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (!decode(text, at)) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t at = 0; at < text.size();) {
    const size_t begin = at;
    const auto c = decode(text, at);
    if (!c) return std::nullopt;
    if (is_white_space(*c)) {
      // Empty pieces are skipped, so leading, trailing and repeated white space add nothing.
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(text.substr(begin, at - begin));
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::optional<std::int32_t> parse_decimal_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One above the maximum passes here because -2147483648 has that magnitude; without the minus
    // sign the check after the loop refuses it. Stopping here also keeps long digit runs from
    // overflowing `value`.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}
