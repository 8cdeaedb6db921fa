#include "bgra_to_i420.h"

namespace {

// Two rows at a time, so each pixel is loaded once for both its luma and its block's chroma.
// The loop is kept plain (size_t indices, restrict pointers) so the compiler vectorises it; this
// file is built with -O3 for that reason.
void convert_row_pair(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                      uint8_t* __restrict y_top, uint8_t* __restrict y_bottom,
                      uint8_t* __restrict u, uint8_t* __restrict v, size_t blocks) {
  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t* a = top + 8 * i;
    const uint8_t* c = bottom + 8 * i;
    const int b0 = a[0], g0 = a[1], r0 = a[2];
    const int b1 = a[4], g1 = a[5], r1 = a[6];
    const int b2 = c[0], g2 = c[1], r2 = c[2];
    const int b3 = c[4], g3 = c[5], r3 = c[6];
    y_top[2 * i] = i420_luma(b0, g0, r0);
    y_top[2 * i + 1] = i420_luma(b1, g1, r1);
    y_bottom[2 * i] = i420_luma(b2, g2, r2);
    y_bottom[2 * i + 1] = i420_luma(b3, g3, r3);
    const int sum_b = b0 + b1 + b2 + b3;
    const int sum_g = g0 + g1 + g2 + g3;
    const int sum_r = r0 + r1 + r2 + r3;
    u[i] = i420_u(sum_b, sum_g, sum_r);
    v[i] = i420_v(sum_b, sum_g, sum_r);
  }
}

}  // namespace

void bgra_to_i420(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                  const I420Planes& out) {
  const size_t blocks = width / 2;
  for (size_t row = 0; row + 1 < height; row += 2) {
    const uint8_t* top = pixels + row * stride;
    const size_t chroma_row = row / 2;
    convert_row_pair(top, top + stride, out.y + row * out.y_stride,
                     out.y + (row + 1) * out.y_stride, out.u + chroma_row * out.u_stride,
                     out.v + chroma_row * out.v_stride, blocks);
  }
}
