// The frame sink of a recording: the loop hands it every frame and sound chunk without knowing
// which file format is written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

class Writer {
 public:
  virtual ~Writer() = default;  // releases everything WITHOUT finishing the file

  // A top-down image, 4 bytes a pixel in memory order B, G, R, unused; row r at pixels + r*stride.
  // `index` counts thirtieths of a second from the first written frame; indices may skip.
  virtual void video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                     int64_t index) = 0;

  // Interleaved stereo 16-bit samples at 48 kHz; `position` is the first sample frame's number.
  virtual void audio(std::span<const int16_t> samples, int64_t position) = 0;

  // Flushes the encoders and completes the file; called once, also when no frame was written.
  virtual void finish() = 0;

 protected:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
};

// The one place that builds writers: WebM, or MP4 with hardware encoders and, when that fails,
// once more without them. Raises hresult_error.
std::unique_ptr<Writer> make_writer(const char16_t* path, uint32_t width, uint32_t height,
                                    bool webm, bool sound);
