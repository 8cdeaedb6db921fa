// A writer for tests that keeps what it was handed: each frame's index and first pixel, each
// sound chunk's position and content, and whether the file was finished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "recorder/native/writer.h"

struct WrittenFrame {
  int64_t index;
  uint8_t first_byte;
  std::vector<uint8_t> pixels;  // kept only when the log asks for it
};

struct WrittenChunk {
  int64_t position;
  size_t values;
  size_t nonzero;  // how many values are not silence
};

struct WriterLog {
  bool created = false;
  bool finished = false;
  bool destroyed = false;
  bool keep_pixels = false;
  bool keep_sound = false;
  std::vector<int16_t> sound;  // every chunk in order, when keep_sound is set
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<WrittenFrame> frames;
  std::vector<WrittenChunk> chunks;
  std::function<void(int64_t index)> on_video;  // runs inside video(), e.g. to take time
};

class RecordingWriter final : public Writer {
 public:
  // With `inner`, every call is handed on to it as well, so a real file is written too.
  explicit RecordingWriter(std::shared_ptr<WriterLog> log, std::unique_ptr<Writer> inner = {})
      : log_(std::move(log)), inner_(std::move(inner)) {}
  ~RecordingWriter() override { log_->destroyed = true; }

  void video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
             int64_t index) override {
    WrittenFrame frame{index, pixels[0], {}};
    if (log_->keep_pixels) {
      for (uint32_t row = 0; row < height; ++row) {
        frame.pixels.insert(frame.pixels.end(), pixels + row * stride,
                            pixels + row * stride + width * 4);
      }
    }
    log_->frames.push_back(std::move(frame));
    if (inner_) inner_->video(pixels, stride, width, height, index);
    if (log_->on_video) log_->on_video(index);
  }

  void audio(std::span<const int16_t> samples, int64_t position) override {
    size_t nonzero = 0;
    for (int16_t s : samples) nonzero += s != 0;
    log_->chunks.push_back({position, samples.size(), nonzero});
    if (log_->keep_sound) log_->sound.insert(log_->sound.end(), samples.begin(), samples.end());
    if (inner_) inner_->audio(samples, position);
  }

  void finish() override {
    if (inner_) inner_->finish();
    log_->finished = true;
  }

 private:
  std::shared_ptr<WriterLog> log_;
  std::unique_ptr<Writer> inner_;
};

// A writer factory that hands out RecordingWriters logging into `log`.
inline auto recording_writer_factory(std::shared_ptr<WriterLog> log) {
  return [log](const char16_t*, uint32_t width, uint32_t height, bool,
               bool) -> std::unique_ptr<Writer> {
    log->created = true;
    log->width = width;
    log->height = height;
    return std::make_unique<RecordingWriter>(log);
  };
}
