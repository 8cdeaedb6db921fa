// Writes a finished MP4 recording of the given length through the engine's MP4 writer, as fast as
// the encoder goes: a still desktop-like picture with a box moving across it, 30 frames a second,
// and a tone as its sound, fed the way the recording loop feeds them. Prints how long the finish
// took (from the last frame to the finished file).
//
//   write_mp4 OUT SECONDS [WIDTH HEIGHT]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "recorder/native/hresult_error.h"
#include "recorder/native/utf16.h"
#include "recorder/native/writer.h"

namespace {

constexpr int64_t kSoundChunk = 1'600;  // sample frames, one frame's time

void draw(std::vector<uint8_t>& frame, uint32_t width, uint32_t height, int64_t index) {
  static constexpr uint32_t kBox = 64;
  const auto box_x = static_cast<uint32_t>((index * 7) % (width - kBox));
  const auto box_y = static_cast<uint32_t>((index * 3) % (height - kBox));
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = frame.data() + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const bool in_box = x >= box_x && x < box_x + kBox && y >= box_y && y < box_y + kBox;
      row[4 * x + 0] = in_box ? 40 : static_cast<uint8_t>(x / 5);
      row[4 * x + 1] = in_box ? 200 : static_cast<uint8_t>(y / 3);
      row[4 * x + 2] = in_box ? 240 : static_cast<uint8_t>((x ^ y) & 0x3F);
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: write_mp4 OUT SECONDS [WIDTH HEIGHT]\n");
    return 2;
  }
  const auto path = utf16::from_utf8(argv[1]).value_or(u"");
  const int64_t frames = std::atoll(argv[2]) * 30;
  const uint32_t width = argc == 5 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1280;
  const uint32_t height = argc == 5 ? static_cast<uint32_t>(std::atoi(argv[4])) : 720;
  try {
    auto writer = make_writer(path.c_str(), width, height, false, true);
    std::vector<uint8_t> frame(size_t{width} * height * 4);
    std::vector<int16_t> sound(kSoundChunk * 2);
    int64_t position = 0;
    const auto pump = [&](int64_t index) {
      for (; position < index * kSoundChunk; position += kSoundChunk) {
        for (int64_t i = 0; i < kSoundChunk; ++i) {
          const auto value = static_cast<int16_t>(
              8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(position + i) / 48'000));
          sound[2 * i] = sound[2 * i + 1] = value;
        }
        writer->audio(sound, position);
      }
    };
    for (int64_t index = 0; index < frames; ++index) {
      pump(index);
      draw(frame, width, height, index);
      writer->video(frame.data(), width * 4, width, height, index);
      pump(index + 1);
    }
    const auto stop = std::chrono::steady_clock::now();
    writer->finish();
    writer.reset();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - stop;
    std::printf("finish_ms %.1f\n", took.count());
  } catch (const hresult_error& error) {
    std::fprintf(stderr, "write_mp4: 0x%08X at %s:%u\n", static_cast<unsigned>(error.code()),
                 error.where().file_name(), static_cast<unsigned>(error.where().line()));
    return 1;
  }
  return 0;
}
