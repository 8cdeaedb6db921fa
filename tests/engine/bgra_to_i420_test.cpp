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

// Each byte is 0, 255 or anything, so the extreme sums the vector arithmetic must hold occur often.
std::vector<uint8_t> harsh_bytes(size_t count, std::mt19937& random) {
  std::vector<uint8_t> bytes(count);
  for (auto& byte : bytes) {
    const uint32_t draw = random();
    byte = draw % 3 == 0 ? 0 : draw % 3 == 1 ? 255 : static_cast<uint8_t>(draw >> 8);
  }
  return bytes;
}

struct Shape {
  uint32_t width, height;
  size_t stride_padding;  // bytes after each row of pixels
  size_t pixel_offset;    // the first pixel's distance from an aligned address
  int plane_padding;      // bytes after each row of each plane
  size_t plane_offset;    // the planes' distance from an aligned address
};

std::vector<Shape> shapes() {
  std::vector<Shape> all;
  // Every width up to a few vector steps (odd ones too: their last column is left out alike),
  // so each kernel's tail meets every remainder, at every misalignment.
  for (uint32_t w = 1; w <= 136; ++w) {
    all.push_back({w, 2 + 2 * (w % 3) + w % 2, (w % 5) * 4 + w % 3, w % 32, int(w % 9), w % 16});
  }
  all.push_back({1920, 6, 0, 0, 0, 0});
  all.push_back({1920, 4, 256, 3, 64, 7});
  all.push_back({1366, 8, 8, 1, 2, 1});
  all.push_back({2, 1, 0, 0, 0, 0});  // a single row: no pair, nothing written
  return all;
}

// Planes whose first byte of each plane sits `offset` bytes into the buffers.
I420Planes offset_view(Planes& planes, size_t offset) {
  return {planes.y.data() + offset, planes.y_stride,          planes.u.data() + offset,
          planes.c_stride,          planes.v.data() + offset, planes.c_stride};
}

TEST(ColourConversion, EveryKernelMatchesThePlainLoopOnAnyShape) {
  std::mt19937 random(2024);
  for (const Shape& s : shapes()) {
    const size_t stride = size_t{s.width} * 4 + s.stride_padding;
    // The frame ends right after the last row's pixels, so a read past it is caught (ASan).
    const size_t frame_bytes = stride * (s.height - 1) + size_t{s.width} * 4;
    const std::vector<uint8_t> input = harsh_bytes(s.pixel_offset + frame_bytes, random);
    const uint8_t* pixels = input.data() + s.pixel_offset;
    const int padding = s.plane_padding + int(s.plane_offset);

    Planes expected(s.width, s.height, padding);
    bgra_to_i420(I420Kernel::scalar, pixels, stride, s.width, s.height,
                 offset_view(expected, s.plane_offset));
    for (I420Kernel kernel : {I420Kernel::sse2, I420Kernel::avx2}) {
      if (!i420_kernel_available(kernel)) continue;
      Planes actual(s.width, s.height, padding);
      bgra_to_i420(kernel, pixels, stride, s.width, s.height, offset_view(actual, s.plane_offset));
      const auto where = ::testing::Message() << "kernel " << int(kernel) << ", " << s.width << "x"
                                              << s.height << " stride " << stride << " offsets "
                                              << s.pixel_offset << "/" << s.plane_offset;
      EXPECT_EQ(actual.y, expected.y) << where;  // padding compared too: untouched on both
      EXPECT_EQ(actual.u, expected.u) << where;
      EXPECT_EQ(actual.v, expected.v) << where;
    }
  }
}

}  // namespace
