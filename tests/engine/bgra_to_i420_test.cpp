#include "recorder/native/bgra_to_i420.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Planes {
  Planes(uint32_t width, uint32_t height, int padding)
      : y_stride(static_cast<int>(width) + padding),
        c_stride(static_cast<int>(width / 2) + padding),
        y(size_t(y_stride) * height, 0x11),
        u(size_t(c_stride) * height / 2, 0x22),
        v(size_t(c_stride) * height / 2, 0x33) {}
  I420Planes view() { return {y.data(), y_stride, u.data(), c_stride, v.data(), c_stride}; }
  int y_stride, c_stride;
  std::vector<uint8_t> y, u, v;
};

// The formulas as written, one pixel and one block at a time, in plain int arithmetic.
void reference(const std::vector<uint8_t>& px, size_t stride, uint32_t w, uint32_t h, Planes& out) {
  for (uint32_t y = 0; y < h; y += 2) {
    for (uint32_t x = 0; x < w; x += 2) {
      int sb = 0, sg = 0, sr = 0;
      for (uint32_t dy = 0; dy < 2; ++dy) {
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const uint8_t* p = &px[(y + dy) * stride + (x + dx) * 4];
          const int b = p[0], g = p[1], r = p[2];
          out.y[(y + dy) * out.y_stride + x + dx] =
              static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
          sb += b, sg += g, sr += r;
        }
      }
      const size_t c = (y / 2) * out.c_stride + x / 2;
      out.u[c] = static_cast<uint8_t>(((112 * sb - 74 * sg - 38 * sr + 512) >> 10) + 128);
      out.v[c] = static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb + 512) >> 10) + 128);
    }
  }
}

struct SolidCase {
  const char* name;
  uint8_t b, g, r;
  uint8_t y, u, v;
};

TEST(ColourConversion, SolidColoursGiveTheirStudioRangeValues) {
  const SolidCase cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},
      {"white", 255, 255, 255, 235, 128, 128},
      {"red", 0, 0, 255, 82, 90, 240},
  };
  for (const auto& c : cases) {
    const uint32_t w = 6, h = 4;
    std::vector<uint8_t> px(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
      px[4 * i] = c.b, px[4 * i + 1] = c.g, px[4 * i + 2] = c.r, px[4 * i + 3] = 0x7F;
    }
    Planes out(w, h, 0);
    bgra_to_i420(px.data(), w * 4, w, h, out.view());
    for (uint8_t y : out.y) EXPECT_EQ(y, c.y) << c.name;
    for (uint8_t u : out.u) EXPECT_EQ(u, c.u) << c.name;
    for (uint8_t v : out.v) EXPECT_EQ(v, c.v) << c.name;
  }
}

TEST(ColourConversion, RandomImageWithPaddedStridesMatchesTheFormulas) {
  // Odd block counts and padding on both sides catch a vectorised loop that runs past a row.
  const uint32_t w = 70, h = 38;
  const size_t stride = w * 4 + 12;
  std::mt19937 random(7);
  std::vector<uint8_t> px(stride * h);
  for (auto& byte : px) byte = static_cast<uint8_t>(random());

  Planes expected(w, h, 5), actual(w, h, 5);
  reference(px, stride, w, h, expected);
  bgra_to_i420(px.data(), stride, w, h, actual.view());
  EXPECT_EQ(actual.y, expected.y);  // padding bytes untouched on both: they start equal
  EXPECT_EQ(actual.u, expected.u);
  EXPECT_EQ(actual.v, expected.v);
}

}  // namespace
