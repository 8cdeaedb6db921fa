/*
 * Sets up a muxer for H.264 video and optional AAC sound, then hands it frames and sound blocks
 * stamped in 100 ns units. The constructor describes each stream twice, as it is stored and as the
 * caller delivers it, and starts writing once the streams are declared. After that, video and
 * audio derive times from the caller's frame index or sample position alone, so no clock is kept
 * between calls. The finish call finalizes the muxer and comes last.
 */
#include "mp4_encoder.h"

#include <cstring>
#include <string>

#include "hresult_error.h"
#include "writer_args.h"

namespace mp4 {

namespace {
constexpr int64_t kUnitsPerSecond = 10'000'000;
}

int64_t video_time(int64_t index) { return index * kUnitsPerSecond / 30; }

// Subtracting two truncated times keeps rounding from adding up: frames 0 and 1 last 333,333 units
// and frame 2 lasts 333,334, so frame 3 starts at exactly 1,000,000.
int64_t video_duration(int64_t index) {
  return (index * kUnitsPerSecond + kUnitsPerSecond) / 30 - video_time(index);
}

int64_t audio_time(int64_t position) { return position * kUnitsPerSecond / 48'000; }

// Truncated on its own, not as a difference of times: 1,024 frames give 213,333.
int64_t audio_duration(uint64_t frames) {
  return static_cast<int64_t>(frames * uint64_t{kUnitsPerSecond} / 48'000);
}

}  // namespace mp4

MediaType make_video_type(Subtype subtype, uint32_t width, uint32_t height) {
  MediaType type;
  type.major = MajorType::video;
  type.subtype = subtype;
  type.interlace_mode = 2;
  type.width = width;
  type.height = height;
  type.frame_rate_numerator = 30;
  type.frame_rate_denominator = 1;
  type.pixel_aspect_numerator = 1;
  type.pixel_aspect_denominator = 1;
  return type;
}

MediaType make_audio_type(bool aac) {
  MediaType type;
  type.major = MajorType::audio;
  type.subtype = aac ? Subtype::aac : Subtype::pcm;
  type.channels = 2;
  type.samples_per_second = 48'000;
  type.bits_per_sample = 16;
  // PCM is 48,000 frames of 4 bytes, 192,000 a second; the AAC figure is 128 kbit/s in bytes.
  type.average_bytes_per_second = aac ? 16'000 : 192'000;
  if (!aac) type.block_alignment = 4;
  return type;
}

Encoder::Encoder(const char16_t* path, uint32_t width, uint32_t height, bool sound, bool hardware,
                 const Mp4MuxerFactory& create)
    : width_(width), height_(height), sound_(sound) {
  // A bad size raises here, before the factory is called.
  check_frame_size(width, height);
  muxer_ = create(writer_path(path), hardware);
  check(muxer_ != nullptr);

  MediaType video_output = make_video_type(Subtype::h264, width, height);
  video_output.average_bitrate = 8'000'000;
  video_stream_ = muxer_->add_stream(video_output);
  MediaType video_input = make_video_type(Subtype::rgb32, width, height);
  video_input.default_stride = static_cast<int32_t>(width * 4);
  muxer_->set_input_type(video_stream_, video_input);

  if (sound) {
    audio_stream_ = muxer_->add_stream(make_audio_type(true));
    muxer_->set_input_type(audio_stream_, make_audio_type(false));
  }
  muxer_->begin_writing();
}

Encoder::~Encoder() = default;

void Encoder::video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                    int64_t index) {
  check_video_frame(pixels, stride, width, height, width_, height_, index);
  // Straight from the caller's pixels into the encoder's own picture: no copy in between.
  muxer_->write_frame(video_stream_, pixels, stride, mp4::video_time(index),
                      mp4::video_duration(index));
}

void Encoder::audio(std::span<const int16_t> samples, int64_t position) {
  check(sound_, hresult::E_FAIL);  // no sound stream to write into
  check(position >= 0 && !samples.empty(), hresult::E_INVALIDARG);
  MediaSample sample;
  sample.buffer.resize(samples.size_bytes());
  std::memcpy(sample.buffer.data(), samples.data(), samples.size_bytes());
  sample.time = mp4::audio_time(position);
  // The span interleaves two channels, so 960 values are 480 frames, or 100,000 units.
  sample.duration = mp4::audio_duration(samples.size() / 2);
  muxer_->write_sample(audio_stream_, sample);
}

void Encoder::finish() { muxer_->finalize(); }
