// The MP4 writer: H.264 at 30 frames a second and 8,000,000 bit/s and, with sound, AAC stereo at
// 48 kHz, fed to an Mp4Muxer that picks the encoders (hardware ones when allowed).
#pragma once

#include <cstdint>
#include <memory>

#include "mp4_muxer.h"
#include "writer.h"

// The sample times and durations of the MP4 writer, in 100 ns units, fraction dropped.
namespace mp4 {
int64_t video_time(int64_t index);
int64_t video_duration(int64_t index);  // tiles the time line: time(index + 1) - time(index)
int64_t audio_time(int64_t position);
int64_t audio_duration(uint64_t frames);
}  // namespace mp4

MediaType make_video_type(Subtype subtype, uint32_t width, uint32_t height);
MediaType make_audio_type(bool aac);

class Encoder final : public Writer {
 public:
  // Raises hresult_error on any failure; a bad size or path raises E_INVALIDARG.
  Encoder(const char16_t* path, uint32_t width, uint32_t height, bool sound, bool hardware,
          const Mp4MuxerFactory& create = create_mp4_muxer);
  ~Encoder() override;  // releases the muxer without finalising

  void video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
             int64_t index) override;
  void audio(std::span<const int16_t> samples, int64_t position) override;
  void finish() override;

 private:
  std::unique_ptr<Mp4Muxer> muxer_;
  uint32_t video_stream_ = 0;
  uint32_t audio_stream_ = 0;
  uint32_t width_;
  uint32_t height_;
  bool sound_;
};
