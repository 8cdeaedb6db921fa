#include "bgra_to_i420.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Converts blocks [first, blocks) of a pair of rows and returns where it stopped: each kernel does
// the blocks its vector width covers and leaves the rest of the row to a narrower one.
using RowPair = size_t (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* y_top,
                           uint8_t* y_bottom, uint8_t* u, uint8_t* v, size_t first, size_t blocks);

// Two rows at a time, so each pixel is loaded once for both its luma and its block's chroma.
size_t scalar_row_pair(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                       uint8_t* __restrict y_top, uint8_t* __restrict y_bottom,
                       uint8_t* __restrict u, uint8_t* __restrict v, size_t first, size_t blocks) {
  for (size_t i = first; i < blocks; ++i) {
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
  return blocks;
}

// The vector kernels keep the formulas' integer arithmetic exactly. Each 32-bit lane holds one
// pixel; masking and shifting its 16-bit halves gives (B, R) and (G, A) pairs, and one 16-bit
// multiply-add per pair yields that pixel's weighted sum in 32 bits. A 2 x 2 block's sums stay in
// the same 16-bit halves (at most 4 x 255). The + 16 and + 128 after the shifts are folded into
// the rounding constants: adding a multiple of 2^n before >> n adds exactly the quotient, and it
// makes every chroma sum positive, so a logical shift equals the arithmetic one.
constexpr int kLumaRound = 128 + (16 << 8);
constexpr int kChromaRound = 512 + (128 << 10);

// A 32-bit lane holding `low` in its low 16 bits and `high` in its high 16 bits.
constexpr int pair16(int low, int high) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                          static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}
constexpr int kLumaBR = pair16(25, 66), kLumaGA = pair16(129, 0);
constexpr int kUBR = pair16(112, -38), kUGA = pair16(-74, 0);
constexpr int kVBR = pair16(-18, 112), kVGA = pair16(-94, 0);

#if defined(__SSE2__)

// A captured frame is usually not in the caches, and the loop reads two rows at once besides
// writing three planes; asking for the lines a few steps ahead keeps more reads in flight than
// the processor's own prefetching does (a fifth less time per frame fresh from memory here).
constexpr size_t kPrefetchAhead = 2048;

inline void prefetch(const uint8_t* from, size_t bytes) {
  for (size_t at = 0; at < bytes; at += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(from + kPrefetchAhead + at), _MM_HINT_T0);
  }
}

struct Sse2Pixels {
  __m128i br, ga;
};

inline Sse2Pixels sse2_split(const uint8_t* p) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {_mm_and_si128(px, _mm_set1_epi32(0x00FF00FF)), _mm_srli_epi16(px, 8)};
}

inline __m128i sse2_luma(const Sse2Pixels& p) {
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(p.br, _mm_set1_epi32(kLumaBR)),
                                    _mm_madd_epi16(p.ga, _mm_set1_epi32(kLumaGA)));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kLumaRound)), 8);
}

// Sixteen lumas of four groups of four pixels, in pixel order.
inline __m128i sse2_luma16(const Sse2Pixels* p) {
  return _mm_packus_epi16(_mm_packs_epi32(sse2_luma(p[0]), sse2_luma(p[1])),
                          _mm_packs_epi32(sse2_luma(p[2]), sse2_luma(p[3])));
}

// Adds neighbouring pixels (lanes 0 + 1, 2 + 3) of a and then of b: four blocks' sums.
inline __m128i sse2_pair_sums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

inline __m128i sse2_chroma(__m128i sum_br, __m128i sum_ga, int br, int ga) {
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(sum_br, _mm_set1_epi32(br)),
                                    _mm_madd_epi16(sum_ga, _mm_set1_epi32(ga)));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kChromaRound)), 10);
}

// Eight blocks (16 pixels of each row) a step.
size_t sse2_row_pair(const uint8_t* top, const uint8_t* bottom, uint8_t* y_top, uint8_t* y_bottom,
                     uint8_t* u, uint8_t* v, size_t first, size_t blocks) {
  size_t i = first;
  for (; i + 8 <= blocks; i += 8) {
    prefetch(top + 8 * i, 64);
    prefetch(bottom + 8 * i, 64);
    Sse2Pixels t[4], b[4];
    for (int k = 0; k < 4; ++k) {
      t[k] = sse2_split(top + 8 * i + 16 * k);
      b[k] = sse2_split(bottom + 8 * i + 16 * k);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_top + 2 * i), sse2_luma16(t));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bottom + 2 * i), sse2_luma16(b));

    __m128i br[4], ga[4];
    for (int k = 0; k < 4; ++k) {
      br[k] = _mm_add_epi16(t[k].br, b[k].br);
      ga[k] = _mm_add_epi16(t[k].ga, b[k].ga);
    }
    const __m128i br_low = sse2_pair_sums(br[0], br[1]), br_high = sse2_pair_sums(br[2], br[3]);
    const __m128i ga_low = sse2_pair_sums(ga[0], ga[1]), ga_high = sse2_pair_sums(ga[2], ga[3]);
    const __m128i u16 = _mm_packs_epi32(sse2_chroma(br_low, ga_low, kUBR, kUGA),
                                        sse2_chroma(br_high, ga_high, kUBR, kUGA));
    const __m128i v16 = _mm_packs_epi32(sse2_chroma(br_low, ga_low, kVBR, kVGA),
                                        sse2_chroma(br_high, ga_high, kVBR, kVGA));
    const __m128i uv = _mm_packus_epi16(u16, v16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_srli_si128(uv, 8));
  }
  return i;
}

#endif  // __SSE2__

#if defined(__x86_64__)
#define PELMORA_AVX2 __attribute__((target("avx2")))

struct Avx2Pixels {
  __m256i br, ga;
};

// The low 128-bit lane takes four pixels at `low`, the high lane four at `high`. Every step
// keeps its lanes apart, so the low lanes work on the first half of the step's pixels and the
// high lanes on the second, and the results need no reordering across lanes.
PELMORA_AVX2 inline Avx2Pixels avx2_split(const uint8_t* low, const uint8_t* high) {
  const __m256i px = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
  return {_mm256_and_si256(px, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(px, 8)};
}

PELMORA_AVX2 inline __m256i avx2_luma(const Avx2Pixels& p) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(p.br, _mm256_set1_epi32(kLumaBR)),
                                       _mm256_madd_epi16(p.ga, _mm256_set1_epi32(kLumaGA)));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaRound)), 8);
}

PELMORA_AVX2 inline __m256i avx2_luma32(const Avx2Pixels* p) {
  return _mm256_packus_epi16(_mm256_packs_epi32(avx2_luma(p[0]), avx2_luma(p[1])),
                             _mm256_packs_epi32(avx2_luma(p[2]), avx2_luma(p[3])));
}

PELMORA_AVX2 inline __m256i avx2_pair_sums(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

PELMORA_AVX2 inline __m256i avx2_chroma(__m256i sum_br, __m256i sum_ga, int br, int ga) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(sum_br, _mm256_set1_epi32(br)),
                                       _mm256_madd_epi16(sum_ga, _mm256_set1_epi32(ga)));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kChromaRound)), 10);
}

// Sixteen blocks (32 pixels of each row) a step.
PELMORA_AVX2 size_t avx2_row_pair(const uint8_t* top, const uint8_t* bottom, uint8_t* y_top,
                                  uint8_t* y_bottom, uint8_t* u, uint8_t* v, size_t first,
                                  size_t blocks) {
  size_t i = first;
  for (; i + 16 <= blocks; i += 16) {
    prefetch(top + 8 * i, 128);
    prefetch(bottom + 8 * i, 128);
    Avx2Pixels t[4], b[4];
    for (int k = 0; k < 4; ++k) {
      const size_t at = 8 * i + 16 * k;
      t[k] = avx2_split(top + at, top + at + 64);
      b[k] = avx2_split(bottom + at, bottom + at + 64);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top + 2 * i), avx2_luma32(t));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom + 2 * i), avx2_luma32(b));

    __m256i br[4], ga[4];
    for (int k = 0; k < 4; ++k) {
      br[k] = _mm256_add_epi16(t[k].br, b[k].br);
      ga[k] = _mm256_add_epi16(t[k].ga, b[k].ga);
    }
    const __m256i br_low = avx2_pair_sums(br[0], br[1]), br_high = avx2_pair_sums(br[2], br[3]);
    const __m256i ga_low = avx2_pair_sums(ga[0], ga[1]), ga_high = avx2_pair_sums(ga[2], ga[3]);
    const __m256i u16 = _mm256_packs_epi32(avx2_chroma(br_low, ga_low, kUBR, kUGA),
                                           avx2_chroma(br_high, ga_high, kUBR, kUGA));
    const __m256i v16 = _mm256_packs_epi32(avx2_chroma(br_low, ga_low, kVBR, kVGA),
                                           avx2_chroma(br_high, ga_high, kVBR, kVGA));
    // Lanes: U of blocks 0-7, V of 0-7 | U of 8-15, V of 8-15; bring each plane's halves together.
    const __m256i uv =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(u16, v16), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm256_extracti128_si256(uv, 1));
  }
  return i;
}

#endif  // __x86_64__

// The kernels a conversion runs, widest first, each continuing where the one before stopped.
struct Chain {
  RowPair steps[3];
  int count;
};

Chain chain_for(I420Kernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case I420Kernel::avx2:
      return {{avx2_row_pair, sse2_row_pair, scalar_row_pair}, 3};
#endif
#if defined(__SSE2__)
    case I420Kernel::sse2:
      return {{sse2_row_pair, scalar_row_pair}, 2};
#endif
    default:
      return {{scalar_row_pair}, 1};
  }
}

I420Kernel fastest_kernel() {
  static const I420Kernel fastest = [] {
    if (i420_kernel_available(I420Kernel::avx2)) return I420Kernel::avx2;
    if (i420_kernel_available(I420Kernel::sse2)) return I420Kernel::sse2;
    return I420Kernel::scalar;
  }();
  return fastest;
}

}  // namespace

bool i420_kernel_available(I420Kernel kernel) {
  switch (kernel) {
    case I420Kernel::scalar:
      return true;
    case I420Kernel::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case I420Kernel::avx2:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

void bgra_to_i420(I420Kernel kernel, const uint8_t* pixels, size_t stride, uint32_t width,
                  uint32_t height, const I420Planes& out) {
  const Chain chain = chain_for(kernel);
  const size_t blocks = width / 2;
  for (size_t row = 0; row + 1 < height; row += 2) {
    const uint8_t* top = pixels + row * stride;
    const size_t chroma_row = row / 2;
    uint8_t* y_top = out.y + row * out.y_stride;
    uint8_t* y_bottom = y_top + out.y_stride;
    uint8_t* u = out.u + chroma_row * out.u_stride;
    uint8_t* v = out.v + chroma_row * out.v_stride;
    size_t done = 0;
    for (int k = 0; k < chain.count; ++k) {
      done = chain.steps[k](top, top + stride, y_top, y_bottom, u, v, done, blocks);
    }
  }
}

void bgra_to_i420(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                  const I420Planes& out) {
  bgra_to_i420(fastest_kernel(), pixels, stride, width, height, out);
}
