/*
 * Covers both directions between UTF-16 and UTF-8: the strict conversions give nullopt for
 * malformed input, while the lossy ones put U+FFFD in its place and go on.
 */
#include "recorder/native/utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16In, ConvertsLosslesslyOrFails) {
  EXPECT_EQ(utf16::to_utf8(u"/tmp/화면 녹화/a.mp4"), "/tmp/화면 녹화/a.mp4");
  EXPECT_EQ(utf16::to_utf8(u"\U0001F3A5"), "\xF0\x9F\x8E\xA5");
  EXPECT_EQ(utf16::to_utf8(u""), "");
  EXPECT_EQ(utf16::to_utf8(nullptr), std::nullopt);
  const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
  const char16_t lone_low[] = {0xDC00, 0};
  EXPECT_EQ(utf16::to_utf8(lone_high), std::nullopt);
  EXPECT_EQ(utf16::to_utf8(lone_low), std::nullopt);
}

TEST(Utf16Out, CutsAtNulAndReplacesInvalidUnits) {
  // The view spans all six units, so the NUL at index 3 has to end the text: neither 'c' nor the
  // surrogate after it may appear.
  const char16_t buffer[] = {u'a', 0xDC00, u'b', 0, u'c', 0xD800};
  EXPECT_EQ(utf16::to_utf8_lossy(std::u16string_view(buffer, 6)),
            "a\xEF\xBF\xBD"
            "b");
  const char16_t trailing_high[] = {u'x', 0xD83C};
  EXPECT_EQ(utf16::to_utf8_lossy(std::u16string_view(trailing_high, 2)), "x\xEF\xBF\xBD");
}

TEST(Utf8ToUtf16, RejectsOrReplacesInvalidBytes) {
  EXPECT_EQ(utf16::from_utf8("녹화"), u"녹화");
  EXPECT_EQ(utf16::from_utf8("\xF0\x9F\x8E\xA5"), u"\U0001F3A5");
  // Impossible lead bytes, overlong forms (C0 AF, E0 80 80), an encoded surrogate (ED A0 80), a
  // cut-off sequence and a value above U+10FFFF (F4 90 80 80).
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE0\x80\x80", "a\xE2\x82",
                          "\xF5\x80\x80", "\xF8\x80\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_EQ(utf16::from_utf8(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(utf16::from_utf8_lossy("a\xFF"
                                   "b"),
            u"a\uFFFDb");
}

}  // namespace
