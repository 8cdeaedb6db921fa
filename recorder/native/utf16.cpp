/*
 * Converts between UTF-8 and UTF-16 one code point at a time. decode and encode each serve a
 * strict form, which gives up on the first malformed unit, and a lossy form, which puts U+FFFD in
 * its place and goes on.
 */
#include "utf16.h"

namespace utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes UTF-16 into UTF-8; with `strict`, an unpaired surrogate makes the whole call fail.
std::optional<std::string> decode(std::u16string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (strict) return std::nullopt;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// Decodes one UTF-8 sequence at `i`; nullopt (and i advanced by one) when it is invalid.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // C0, C1 and anything above F4 cannot start a valid sequence and get length 0, as do stray
  // continuation bytes.
  int length = b0 >= 0xF0 && b0 <= 0xF4   ? 4
               : b0 >= 0xE0 && b0 <= 0xEF ? 3
               : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                          : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return std::nullopt;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4.
  char32_t c = b0 & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Skips only the lead byte, so the lossy form keeps readable text after it: E2 28 A1 becomes
      // U+FFFD, "(", U+FFFD.
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // E0 80 AF would decode to 0x2F, which fits one byte, so it is refused. Two-byte forms need no
  // test because C0 and C1 are already excluded.
  bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return c;
}

std::optional<std::u16string> encode(std::string_view text, bool strict) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::optional<char32_t> c = next_code_point(text, i);
    if (!c && strict) return std::nullopt;
    append_utf16(out, c.value_or(kReplacement));
  }
  return out;
}

}  // namespace

std::optional<std::string> to_utf8(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  return decode(std::u16string_view(text), true);
}

std::string to_utf8_lossy(std::u16string_view text) {
  // Cuts at the first NUL, so a fixed-size buffer can be passed whole.
  if (size_t nul = text.find(u'\0'); nul != std::u16string_view::npos) text = text.substr(0, nul);
  // Without `strict`, decode has no path that returns nullopt, so the result can be dereferenced;
  // from_utf8_lossy relies on the same rule in encode.
  return *decode(text, false);
}

std::optional<std::u16string> from_utf8(std::string_view text) { return encode(text, true); }

std::u16string from_utf8_lossy(std::string_view text) { return *encode(text, false); }

}  // namespace utf16
