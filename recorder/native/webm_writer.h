// The WebM writer: VP8 video at 30 frames a second (libvpx, real time) and, with sound, Opus
// stereo at 48 kHz (libopus), muxed with libwebm's muxer into a file it owns.
#pragma once

#include <opus.h>
#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

#include "encode_queue.h"
#include "vp8_threads.h"
#include "writer.h"

namespace mkvmuxer {
class MkvWriter;
class Segment;
}  // namespace mkvmuxer

// The writer's fixed arithmetic, kept apart so it can be checked on its own.
namespace webm {

// VP8 target in kbit/s: one kbit/s per 400 pixels, within 300..10000 (unsigned 32-bit maths).
uint32_t target_bitrate_kbps(uint32_t width, uint32_t height);

// A VP8 packet's pts (thirtieths of a second) in nanoseconds, fraction dropped.
int64_t video_timestamp_ns(int64_t pts);

// A sound chunk's first sample frame (48 kHz) in nanoseconds, fraction dropped.
int64_t audio_timestamp_ns(int64_t position);

// The segment duration in milliseconds for `frame_count` thirtieths of a second.
double segment_duration_ms(int64_t frame_count);

// The Opus track's codec delay for the encoder's look-ahead in 48 kHz samples.
int64_t codec_delay_ns(int32_t lookahead);

// The 19-byte Opus identification header (stereo, 48 kHz, no gain, mapping family 0).
std::array<uint8_t, 19> opus_head(uint16_t pre_skip);

}  // namespace webm

class WebM final : public Writer {
 public:
  // Creates or truncates the file. Every failure raises E_FAIL, but a write the file system
  // refused for want of space the Windows "disk full" code, and one past the size the system
  // lets the file have "file too large"; a bad size or path E_INVALIDARG.
  WebM(const char16_t* path, uint32_t width, uint32_t height, bool sound);
  ~WebM() override;  // releases everything without finalising the file

  void video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
             int64_t index) override;
  void audio(std::span<const int16_t> samples, int64_t position) override;
  void finish() override;

  // Moves every pending VP8 packet into the segment.
  void drain_packets();

  // I420 images that frames are converted into ahead of the encoder.
  static constexpr size_t kPictures = 4;

 private:
  struct FileCloser {
    void operator()(FILE* file) const;
  };
  struct SegmentDeleter {
    void operator()(mkvmuxer::Segment* segment) const;
  };
  struct WriterDeleter {
    void operator()(mkvmuxer::MkvWriter* writer) const;
  };
  struct Image {
    vpx_image_t image{};
    bool allocated = false;
    ~Image();
  };
  struct Vp8Encoder {
    vpx_codec_ctx_t context{};
    bool initialised = false;
    ~Vp8Encoder();
  };
  struct OpusDeleter {
    void operator()(OpusEncoder* encoder) const;
  };

  // The encoding thread's side: a converted frame into VP8, a sound chunk into Opus, both on
  // into the segment.
  void encode(EncodeJob& job);

  // (Re)creates the VP8 encoder with the configuration's thread count; the next frame it gets
  // is a key frame.
  void open_encoder();
  // After each encode: fewer threads once encodes stall, and a bound on the frames that wait.
  void note_encode_time(int64_t wall_ns);
  // A file stopped before its first frame: the headers, no cluster, a duration of 0.
  void write_headers_only();

  // Raises the writer's failure code unless `ok` holds.
  void check_step(bool ok, std::source_location where = std::source_location::current()) const;
  // Flushes the C stream; false (with the cause noted) when the file refused it.
  bool flush_file();

  // An encoded picture waiting for the sound track to reach its time: the segment takes frames
  // in time order, and the sound follows the pictures a little behind.
  struct HeldPicture {
    std::vector<uint8_t> data;
    uint64_t timestamp = 0;
    bool key = false;
  };
  void add_picture(const uint8_t* data, size_t size, uint64_t timestamp, bool key);
  // Adds the held pictures that the sound track has reached, and those held for so long that
  // the sound behind them is given up; all of them with `all`.
  void release_pictures(bool all);

  // Declared in build order; destroyed in reverse: the encoding thread (after what it was given),
  // Opus, VP8, images, segment, file writer, file.
  std::unique_ptr<FILE, FileCloser> file_;
  std::unique_ptr<mkvmuxer::MkvWriter, WriterDeleter> mkv_writer_;
  std::unique_ptr<mkvmuxer::Segment, SegmentDeleter> segment_;
  std::array<Image, kPictures> images_;
  vpx_codec_enc_cfg_t vp8_config_{};
  Vp8Encoder vp8_;
  vp8::StallWatch stall_watch_;
  int64_t encode_ns_ = 0;  // recent encodes' wall time, smoothed
  std::unique_ptr<OpusEncoder, OpusDeleter> opus_;
  uint32_t width_;
  uint32_t height_;
  int64_t frame_count_ = 0;
  uint64_t video_track_ = 0;
  uint64_t audio_track_ = 0;
  bool finished_ = false;  // a finalised segment takes no more frames
  int file_error_ = 0;     // errno of the first write the file refused
  std::deque<HeldPicture> held_;
  std::vector<std::vector<uint8_t>> spare_buffers_;  // held pictures' buffers, kept for reuse
  uint64_t sound_reached_ = 0;                       // the newest sound packet's timestamp
  bool any_frame_ = false;                           // a frame of either track reached the segment
  uint64_t last_picture_ = 0;   // the newest picture's timestamp in the segment
  uint64_t cluster_start_ = 0;  // the timestamp of the picture that opened the last cluster
  bool any_cue_ = false;
  std::optional<EncodeQueue> queue_;
};
