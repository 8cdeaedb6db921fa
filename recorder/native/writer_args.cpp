/*
 * Gatekeeps a writer's arguments: size and path when it is built, then each frame's pointer, size,
 * stride and index.
 */
#include "writer_args.h"

#include <limits>

#include "hresult_error.h"
#include "utf16.h"

void check_frame_size(uint32_t width, uint32_t height) {
  constexpr uint64_t kMaxFrameBytes = std::numeric_limits<uint32_t>::max();
  check(width > 0 && height > 0, hresult::E_INVALIDARG);
  check(width % 2 == 0 && height % 2 == 0, hresult::E_INVALIDARG);
  // Widened to 64 bits before multiplying: 32768x32768 needs 4294967296 bytes, one over the limit,
  // where 32-bit maths would wrap to 0 and pass.
  check(uint64_t{width} * height * 4 <= kMaxFrameBytes, hresult::E_INVALIDARG);
}

void check_video_frame(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                       uint32_t writer_width, uint32_t writer_height, int64_t index) {
  check(pixels != nullptr, hresult::E_INVALIDARG);
  check(width == writer_width && height == writer_height, hresult::E_INVALIDARG);
  check(uint64_t{stride} >= uint64_t{width} * 4, hresult::E_INVALIDARG);
  check(index >= 0, hresult::E_INVALIDARG);
}

std::string writer_path(const char16_t* path) {
  // A null path also comes back as nullopt, so one check covers both failures.
  auto converted = utf16::to_utf8(path);
  check(converted.has_value(), hresult::E_INVALIDARG);
  return std::move(*converted);
}
