// Colour conversion of one top-down BGRA frame into the three planes of an I420 image, with the
// WebM writer's integer formulas (studio range, 2 x 2 chroma averages).
#pragma once

#include <cstddef>
#include <cstdint>

struct I420Planes {
  uint8_t* y;
  int y_stride;
  uint8_t* u;
  int u_stride;
  uint8_t* v;
  int v_stride;
};

// `width` and `height` are even; row r of the frame starts at pixels + r * stride, and the
// fourth byte of each pixel is ignored. No alignment is asked of any pointer or stride.
void bgra_to_i420(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                  const I420Planes& out);

// The ways this build can convert, all giving the same bytes. bgra_to_i420 takes the fastest one
// the processor runs; the others stay callable so each can be checked against the plain loop and
// timed beside it.
enum class I420Kernel { scalar, sse2, avx2 };
bool i420_kernel_available(I420Kernel kernel);
// Converts with `kernel`, which must be available.
void bgra_to_i420(I420Kernel kernel, const uint8_t* pixels, size_t stride, uint32_t width,
                  uint32_t height, const I420Planes& out);

// One pixel's luma, and the chroma of a 2 x 2 block from the sums of its four B, G and R values.
constexpr uint8_t i420_luma(int b, int g, int r) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
constexpr uint8_t i420_u(int sum_b, int sum_g, int sum_r) {
  return static_cast<uint8_t>(((112 * sum_b - 74 * sum_g - 38 * sum_r + 512) >> 10) + 128);
}
constexpr uint8_t i420_v(int sum_b, int sum_g, int sum_r) {
  return static_cast<uint8_t>(((112 * sum_r - 94 * sum_g - 18 * sum_b + 512) >> 10) + 128);
}
