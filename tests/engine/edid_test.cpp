// A monitor's identity from its EDID block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// After gtest: Xlib's macros must not reach gtest's headers.
#include "platform/x11/x_monitors.h"

namespace {

std::vector<unsigned char> edid_block(const char* name) {
  std::vector<unsigned char> b(128, 0);
  const unsigned char header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::copy(header, header + 8, b.begin());
  b[8] = 0x1E;  // "GSM": G=7, S=19, M=13 in three 5-bit letters
  b[9] = 0x6D;
  b[10] = 0x08;  // product 0x5B08, little-endian
  b[11] = 0x5B;
  b[12] = 0xB3;  // serial 0x0001A2B3, little-endian
  b[13] = 0xA2;
  b[14] = 0x01;
  b[15] = 0x00;
  // Descriptor 2 is a range limit (tag 0xFD), descriptor 3 the name (tag 0xFC).
  b[72 + 3] = 0xFD;
  if (name) {
    b[90 + 3] = 0xFC;
    std::string text = std::string(name) + "\n";
    text.resize(13, ' ');
    std::copy(text.begin(), text.end(), b.begin() + 90 + 5);
  }
  return b;
}

TEST(Edid, GivesMakerProductSerialAndName) {
  const auto named = edid_block("LG ULTRAGEAR");
  const auto identity = platform::x11::parse_edid(named.data(), named.size());
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->maker_product_serial, "GSM5B08#0001A2B3");
  EXPECT_EQ(identity->name, "LG ULTRAGEAR");

  const auto unnamed = edid_block(nullptr);
  EXPECT_EQ(platform::x11::parse_edid(unnamed.data(), unnamed.size())->name, "");

  auto broken = named;
  broken[1] = 0;
  EXPECT_FALSE(platform::x11::parse_edid(broken.data(), broken.size()).has_value());
  EXPECT_FALSE(platform::x11::parse_edid(named.data(), 127).has_value());
}

}  // namespace
