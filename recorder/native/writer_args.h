// Checks of what callers hand a writer. The writers read pixels through raw pointers, so every
// size and stride is checked before a byte is read; a bad argument raises E_INVALIDARG.
#pragma once

#include <cstdint>
#include <string>

// Width and height positive and even, and a whole frame (width x height x 4 bytes) countable in
// 32 bits, the unit the writers measure frames in.
void check_frame_size(uint32_t width, uint32_t height);

// A frame handed to Writer::video: pixels present, the writer's own size, rows at least
// width x 4 bytes apart, a non-negative index.
void check_video_frame(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                       uint32_t writer_width, uint32_t writer_height, int64_t index);

// The file path as UTF-8; a null or unconvertible path is an invalid argument.
std::string writer_path(const char16_t* path);
