// The muxer that the MP4 writer drives, over libavformat and libavcodec: streams are added with
// their output type, given an input type, and fed samples stamped in 100 ns units; the muxer
// picks the encoders and the container.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class MajorType { video, audio };
enum class Subtype { h264, rgb32, aac, pcm };

// The attributes of a media type that the MP4 writer sets; the rest stay 0.
struct MediaType {
  MajorType major = MajorType::video;
  Subtype subtype = Subtype::h264;
  // Video.
  uint32_t interlace_mode = 0;  // 2: progressive
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate_numerator = 0;
  uint32_t frame_rate_denominator = 0;
  uint32_t pixel_aspect_numerator = 0;
  uint32_t pixel_aspect_denominator = 0;
  uint32_t average_bitrate = 0;
  int32_t default_stride = 0;  // positive: top row first
  // Audio.
  uint32_t channels = 0;
  uint32_t samples_per_second = 0;
  uint32_t bits_per_sample = 0;
  uint32_t average_bytes_per_second = 0;
  uint32_t block_alignment = 0;
};

// One buffer of input with its time and duration in 100 ns units.
struct MediaSample {
  std::vector<uint8_t> buffer;
  int64_t time = 0;
  int64_t duration = 0;
};

// Every call raises hresult_error on failure. Deleting the muxer without finalize releases
// everything and leaves the file unfinished.
class Mp4Muxer {
 public:
  virtual ~Mp4Muxer() = default;
  // Adds a stream written in `output` (H.264 or AAC); answers its index.
  virtual uint32_t add_stream(const MediaType& output) = 0;
  // What write_sample will deliver to `stream` (RGB32 or 16-bit PCM); chooses the encoder.
  virtual void set_input_type(uint32_t stream, const MediaType& input) = 0;
  virtual void begin_writing() = 0;
  // Sound for a sound stream; a video stream takes a tightly packed RGB32 frame as write_frame.
  virtual void write_sample(uint32_t stream, const MediaSample& sample) = 0;
  // A top-down frame of 4-byte B, G, R, unused pixels, rows `stride` bytes apart, converted
  // straight into a picture the encoder owns. Encoding runs on a thread of the muxer's own:
  // this waits only while all of the stream's few pictures are still waiting for the encoder,
  // and a failure of an earlier frame or chunk is raised by the next call (or by finalize).
  virtual void write_frame(uint32_t stream, const uint8_t* pixels, uint32_t stride, int64_t time,
                           int64_t duration) = 0;
  // Drains the encoders and completes the file.
  virtual void finalize() = 0;
};

// Writes the file at `path`, a container chosen by its extension; the file is created (or
// truncated) only when writing begins. With
// `hardware` the video encoder must be a hardware one (VAAPI on a render node); without, it is
// libx264.
std::unique_ptr<Mp4Muxer> create_mp4_muxer(const std::string& path, bool hardware);

using Mp4MuxerFactory =
    std::function<std::unique_ptr<Mp4Muxer>(const std::string& path, bool hardware)>;
