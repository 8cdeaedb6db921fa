// The one reader of box headers: a 32-bit size, a 64-bit one after size 1, and size 0, which
// each caller reads as "to the end of the file" or "not filled in yet" as its case is.
#include "recorder/native/mp4_boxes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recorder/native/hresult_error.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(BoxHeader, ReadsEachFormOfTheSize) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<mp4box::BoxHeader> header;  // none: too few bytes yet
  };
  const std::string big = std::string("\0\0\0\1mdat\0\0\0\1\0\0\0\x20", 16);
  const Case cases[] = {
      {"32-bit", std::string("\0\0\0\x1cmoov", 8),
       mp4box::BoxHeader{mp4box::fourcc("moov"), 8, 28}},
      {"64-bit", big, mp4box::BoxHeader{mp4box::fourcc("mdat"), 16, 0x100000020}},
      {"to the end", std::string("\0\0\0\0mdat", 8),
       mp4box::BoxHeader{mp4box::fourcc("mdat"), 8, 0}},
      {"header cut short", std::string("\0\0\0\x1cmoo", 7), std::nullopt},
      {"64-bit size cut short", big.substr(0, 15), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = bytes_of(c.bytes);
    const auto header = mp4box::read_box_header(bytes);
    ASSERT_EQ(header.has_value(), c.header.has_value());
    if (!header) continue;
    EXPECT_EQ(header->type, c.header->type);
    EXPECT_EQ(header->header_size, c.header->header_size);
    EXPECT_EQ(header->size, c.header->size);
  }
}

TEST(BoxHeader, SizeTooSmallForItsOwnHeaderRaises) {
  for (const std::string& bytes : {std::string("\0\0\0\x07"
                                               "free",
                                               8),
                                   std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\x0f", 16),
                                   std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\0", 16)}) {
    EXPECT_THROW(mp4box::read_box_header(bytes_of(bytes)), hresult_error) << bytes.size();
  }
}

}  // namespace
