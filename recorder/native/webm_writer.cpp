#include "webm_writer.h"

#include <mkvmuxer/mkvmuxer.h>
#include <mkvmuxer/mkvwriter.h>
#include <vpx/vp8cx.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

#include "bgra_to_i420.h"
#include "hresult_error.h"
#include "usable_cores.h"
#include "vp8_threads.h"
#include "writer_args.h"

namespace webm {

uint32_t target_bitrate_kbps(uint32_t width, uint32_t height) {
  return std::clamp<uint32_t>(width * height / 400, 300, 10000);
}

int64_t video_timestamp_ns(int64_t pts) { return pts * 1'000'000'000 / 30; }

int64_t audio_timestamp_ns(int64_t position) { return position * 1'000'000'000 / 48'000; }

double segment_duration_ms(int64_t frame_count) {
  return static_cast<double>(frame_count) * 1000.0 / 30.0;
}

int64_t codec_delay_ns(int32_t lookahead) { return int64_t{lookahead} * 1'000'000'000 / 48'000; }

std::array<uint8_t, 19> opus_head(uint16_t pre_skip) {
  constexpr uint32_t kRate = 48'000;
  return {'O',
          'p',
          'u',
          's',
          'H',
          'e',
          'a',
          'd',
          1,  // version
          2,  // channels
          static_cast<uint8_t>(pre_skip & 0xFF),
          static_cast<uint8_t>(pre_skip >> 8),
          static_cast<uint8_t>(kRate & 0xFF),
          static_cast<uint8_t>((kRate >> 8) & 0xFF),
          static_cast<uint8_t>((kRate >> 16) & 0xFF),
          static_cast<uint8_t>(kRate >> 24),
          0,
          0,   // output gain
          0};  // channel mapping family
}

}  // namespace webm

namespace {

constexpr int kFramesPerSecond = 30;
constexpr int kSampleRate = 48'000;
constexpr int kChannels = 2;
constexpr uint64_t kFrameDurationNs = 33'333'333;
constexpr uint64_t kSeekPreRollNs = 80'000'000;
constexpr int kMaxOpusPacket = 4'000;

// What a crash or a cut-off may cost, and what a stop may have to wait for, stays about a
// second: a cluster closes (and goes to the file) at least this often, whatever the frame type;
// encoded pictures wait at most this long for the sound; the frames queued for the encoder take
// about this long to encode.
constexpr uint64_t kSecondNs = 1'000'000'000;
constexpr uint64_t kClusterNs = kSecondNs;
constexpr uint64_t kHeldNs = kSecondNs;
constexpr int64_t kBacklogNs = kSecondNs;

// A track number the file does not have.
constexpr uint64_t kNoTrack = 127;

// A disk or quota that is full, or a file that reached the size the system lets it have, are
// the failures the user can act on, so they are told by the system's own codes ("disk full",
// "file too large"), as the MP4 writer tells them; every other failure of this writer is
// E_FAIL, whatever the library said.
int32_t failure_code(int file_error) {
  return file_error == ENOSPC || file_error == EDQUOT || file_error == EFBIG
             ? hresult_from_errno(file_error)
             : hresult::E_FAIL;
}

// An unfinished file says about how long it already is: about once a second the segment's
// duration is written over in place (the muxer goes back to where it was), so a file cut off by
// a crash reports close to what it holds rather than the muxer's 1 ms placeholder. `finish`
// writes the exact figure. False when the file refused the write.
bool keep_duration_current(mkvmuxer::Segment& segment, mkvmuxer::IMkvWriter& writer,
                           uint64_t frame_timestamp_ns) {
  mkvmuxer::SegmentInfo* info = segment.GetSegmentInfo();
  const double shown_ms = static_cast<double>(frame_timestamp_ns + kFrameDurationNs) / 1e6;
  if (shown_ms < info->duration() + 1000.0) return true;
  info->set_duration(shown_ms);
  return info->Finalize(&writer);
}

// libwebm's writer over the C stream, noting why the stream refused a write or a seek (which
// flushes what the stream holds).
class FileWriter final : public mkvmuxer::MkvWriter {
 public:
  FileWriter(FILE* file, int& error) : MkvWriter(file), error_(error) {}

  mkvmuxer::int32 Write(const void* buffer, mkvmuxer::uint32 length) override {
    errno = 0;
    return noted(MkvWriter::Write(buffer, length));
  }
  mkvmuxer::int64 Position() const override { return MkvWriter::Position(); }
  mkvmuxer::int32 Position(mkvmuxer::int64 position) override {
    errno = 0;
    return noted(MkvWriter::Position(position));
  }

 private:
  mkvmuxer::int32 noted(mkvmuxer::int32 result) {
    if (result != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return result;
  }
  int& error_;
};

}  // namespace

void WebM::FileCloser::operator()(FILE* file) const { std::fclose(file); }
void WebM::WriterDeleter::operator()(mkvmuxer::MkvWriter* writer) const { delete writer; }
void WebM::SegmentDeleter::operator()(mkvmuxer::Segment* segment) const { delete segment; }
void WebM::OpusDeleter::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

WebM::Image::~Image() {
  if (allocated) vpx_img_free(&image);
}

WebM::Vp8Encoder::~Vp8Encoder() {
  if (initialised) vpx_codec_destroy(&context);
}

WebM::WebM(const char16_t* path, uint32_t width, uint32_t height, bool sound)
    : stall_watch_(width, height, 1), width_(width), height_(height) {
  check_frame_size(width, height);
  const std::string file_path = writer_path(path);

  file_.reset(std::fopen(file_path.c_str(), "w+b"));
  check_step(file_ != nullptr);
  mkv_writer_.reset(new FileWriter(file_.get(), file_error_));
  segment_.reset(new mkvmuxer::Segment());
  check_step(segment_->Init(mkv_writer_.get()));

  video_track_ =
      segment_->AddVideoTrack(static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
  check_step(video_track_ != 0);
  auto* video_track = static_cast<mkvmuxer::VideoTrack*>(segment_->GetTrackByNumber(video_track_));
  check_step(video_track != nullptr);
  video_track->set_codec_id(mkvmuxer::Tracks::kVp8CodecId);
  video_track->set_default_duration(kFrameDurationNs);
  // What the conversion makes of the screen's sRGB pixels (BT.601 studio-range formulas), so
  // that players turn the picture back into the colours that were on screen. VP8's own header
  // can only say BT.601, which libvpx always writes.
  mkvmuxer::Colour colour;
  colour.set_matrix_coefficients(mkvmuxer::Colour::kSmpte170MMc);
  colour.set_range(mkvmuxer::Colour::kBroadcastRange);
  colour.set_transfer_characteristics(mkvmuxer::Colour::kIec6196621);
  colour.set_primaries(mkvmuxer::Colour::kIturBt709P);
  check_step(video_track->SetColour(colour));
  check_step(segment_->CuesTrack(video_track_));
  // Cue points are added at key frames only: clusters also start between key frames, and a
  // player that seeks to one of those could not decode from there.
  segment_->OutputCues(false);

  vpx_codec_enc_cfg_t& config = vp8_config_;
  check_step(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) == VPX_CODEC_OK);
  config.g_w = width;
  config.g_h = height;
  config.g_timebase = {1, kFramesPerSecond};
  config.g_threads = vp8::thread_count(width, height, usable_cores());
  config.g_lag_in_frames = 0;
  config.rc_target_bitrate = webm::target_bitrate_kbps(width, height);
  config.kf_max_dist = 90;
  stall_watch_ = vp8::StallWatch(width, height, config.g_threads);
  open_encoder();
  for (Image& image : images_) {
    check_step(vpx_img_alloc(&image.image, VPX_IMG_FMT_I420, width, height, 16) != nullptr);
    image.allocated = true;
    // Touched once now, so the first frames do not pay for the pages of a fresh image.
    for (int plane : {VPX_PLANE_Y, VPX_PLANE_U, VPX_PLANE_V}) {
      const uint32_t rows = plane == VPX_PLANE_Y ? height : (height + 1) / 2;
      std::memset(image.image.planes[plane], 0, size_t(image.image.stride[plane]) * rows);
    }
  }

  queue_.emplace(kPictures, [this](EncodeJob& job) { encode(job); });

  if (!sound) return;
  int error = OPUS_OK;
  opus_.reset(opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &error));
  check_step(error == OPUS_OK && opus_ != nullptr);
  audio_track_ = segment_->AddAudioTrack(kSampleRate, kChannels, 2);
  check_step(audio_track_ != 0);
  auto* audio_track = static_cast<mkvmuxer::AudioTrack*>(segment_->GetTrackByNumber(audio_track_));
  check_step(audio_track != nullptr);
  audio_track->set_codec_id(mkvmuxer::Tracks::kOpusCodecId);
  opus_int32 lookahead = 0;
  check_step(opus_encoder_ctl(opus_.get(), OPUS_GET_LOOKAHEAD(&lookahead)) == OPUS_OK);
  check_step(lookahead >= 0 && lookahead <= 0xFFFF);
  const auto head = webm::opus_head(static_cast<uint16_t>(lookahead));
  check_step(audio_track->SetCodecPrivate(head.data(), head.size()));
  audio_track->set_codec_delay(static_cast<uint64_t>(webm::codec_delay_ns(lookahead)));
  audio_track->set_seek_pre_roll(kSeekPreRollNs);
}

WebM::~WebM() = default;

void WebM::check_step(bool ok, std::source_location where) const {
  if (!ok) throw hresult_error(failure_code(file_error_), where);
}

bool WebM::flush_file() {
  errno = 0;
  if (std::fflush(file_.get()) == 0) return true;
  if (file_error_ == 0) file_error_ = errno != 0 ? errno : EIO;
  return false;
}

void WebM::open_encoder() {
  if (vp8_.initialised) {
    vpx_codec_destroy(&vp8_.context);
    vp8_.initialised = false;
  }
  check_step(vpx_codec_enc_init(&vp8_.context, vpx_codec_vp8_cx(), &vp8_config_, 0) ==
             VPX_CODEC_OK);
  vp8_.initialised = true;
  check_step(vpx_codec_control(&vp8_.context, VP8E_SET_CPUUSED, 8) == VPX_CODEC_OK);
}

void WebM::note_encode_time(int64_t wall_ns) {
  const unsigned threads = stall_watch_.record(wall_ns);
  if (threads != vp8_config_.g_threads) {
    // libvpx cannot change a VP8 encoder's threads: a new encoder takes over, from a key frame.
    vp8_config_.g_threads = threads;
    open_encoder();
    encode_ns_ = 0;
  }
  encode_ns_ = encode_ns_ == 0 ? wall_ns : (encode_ns_ * 7 + wall_ns) / 8;
  queue_->set_limit(static_cast<size_t>(kBacklogNs / std::max<int64_t>(encode_ns_, 1)));
}

void WebM::video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
                 int64_t index) {
  check_video_frame(pixels, stride, width, height, width_, height_, index);
  check_step(!finished_);
  // Converted here, straight from the caller's pixels; encoded on the writer's own thread.
  const size_t picture = queue_->acquire();
  const vpx_image_t& img = images_[picture].image;
  bgra_to_i420(pixels, stride, width, height,
               {img.planes[VPX_PLANE_Y], img.stride[VPX_PLANE_Y], img.planes[VPX_PLANE_U],
                img.stride[VPX_PLANE_U], img.planes[VPX_PLANE_V], img.stride[VPX_PLANE_V]});
  queue_->push_picture(0, picture, index, 1);
  frame_count_ = index + 1;
}

void WebM::encode(EncodeJob& job) {
  if (job.kind == EncodeJob::Kind::video) {
    const auto started = std::chrono::steady_clock::now();
    check_step(vpx_codec_encode(&vp8_.context, &images_[job.picture].image, job.time, 1, 0,
                                VPX_DL_REALTIME) == VPX_CODEC_OK);
    const auto took = std::chrono::steady_clock::now() - started;
    drain_packets();
    note_encode_time(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    return;
  }
  uint8_t packet[kMaxOpusPacket];
  const auto* samples = reinterpret_cast<const int16_t*>(job.sound.data());
  const auto frame_size = static_cast<int>(job.sound.size() / sizeof(int16_t) / kChannels);
  const opus_int32 length = opus_encode(opus_.get(), samples, frame_size, packet, kMaxOpusPacket);
  check_step(length > 0);
  const auto timestamp = static_cast<uint64_t>(webm::audio_timestamp_ns(job.time));
  sound_reached_ = std::max(sound_reached_, timestamp);
  // Sound that comes after the pictures were let go without it has no place left in the file.
  if (any_frame_ && timestamp < last_picture_) return;
  check_step(
      segment_->AddFrame(packet, static_cast<uint64_t>(length), audio_track_, timestamp, true));
  any_frame_ = true;
  release_pictures(false);
}

void WebM::add_picture(const uint8_t* data, size_t size, uint64_t timestamp, bool key) {
  // The muxer opens a cluster at each key frame; between them one is opened once the last is a
  // second long, and whatever closes goes to the file at once.
  const bool opens = key || timestamp >= cluster_start_ + kClusterNs;
  if (opens && !key) segment_->ForceNewClusterOnNextFrame();
  check_step(segment_->AddFrame(data, size, video_track_, timestamp, key));
  if (key) {
    check_step(segment_->AddCuePoint(timestamp, video_track_));
    any_cue_ = true;
  }
  if (opens) {
    if (any_frame_) check_step(flush_file());
    cluster_start_ = timestamp;
  }
  any_frame_ = true;
  last_picture_ = timestamp;
  check_step(keep_duration_current(*segment_, *mkv_writer_, timestamp));
}

void WebM::release_pictures(bool all) {
  const auto due = [&](const HeldPicture& picture) {
    return all || picture.timestamp <= sound_reached_ ||
           held_.back().timestamp - picture.timestamp >= kHeldNs;
  };
  while (!held_.empty() && due(held_.front())) {
    HeldPicture& picture = held_.front();
    add_picture(picture.data.data(), picture.data.size(), picture.timestamp, picture.key);
    spare_buffers_.push_back(std::move(picture.data));
    held_.pop_front();
  }
}

void WebM::drain_packets() {
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&vp8_.context, &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto timestamp = static_cast<uint64_t>(webm::video_timestamp_ns(packet->data.frame.pts));
    const bool key = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    const auto* data = static_cast<const uint8_t*>(packet->data.frame.buf);
    if (!opus_ || (held_.empty() && timestamp <= sound_reached_)) {
      add_picture(data, packet->data.frame.sz, timestamp, key);
      continue;
    }
    HeldPicture held;
    if (!spare_buffers_.empty()) {
      held.data = std::move(spare_buffers_.back());
      spare_buffers_.pop_back();
    }
    held.data.assign(data, data + packet->data.frame.sz);
    held.timestamp = timestamp;
    held.key = key;
    held_.push_back(std::move(held));
    release_pictures(false);
  }
}

void WebM::audio(std::span<const int16_t> samples, int64_t position) {
  check_step(opus_ != nullptr && !finished_);  // no sound track to write into
  check(position >= 0, hresult::E_INVALIDARG);
  queue_->push_sound(0, {reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()},
                     position, 0);
}

void WebM::finish() {
  check_step(!finished_);
  finished_ = true;
  queue_->flush();
  check_step(vpx_codec_encode(&vp8_.context, nullptr, 0, 0, 0, VPX_DL_REALTIME) == VPX_CODEC_OK);
  drain_packets();
  release_pictures(true);
  if (!any_frame_) write_headers_only();
  segment_->set_duration(webm::segment_duration_ms(frame_count_));
  segment_->OutputCues(any_cue_);
  check_step(segment_->Finalize());
  check_step(flush_file());
}

void WebM::write_headers_only() {
  // The muxer writes the headers with the first frame and cannot finish a file without them. It
  // writes them before it looks at the frame's track, so a frame for a track the file does not
  // have brings them out and is refused.
  const uint8_t nothing = 0;
  mkvmuxer::Frame none;
  check_step(none.Init(&nothing, 1));
  none.set_track_number(kNoTrack);
  check_step(!segment_->AddGenericFrame(&none) && mkv_writer_->Position() > 0);
  // The muxer leaves a duration of 0 as the 1 ms it wrote with the headers; the smallest
  // positive double reaches the file as the float 0.
  mkvmuxer::SegmentInfo* info = segment_->GetSegmentInfo();
  info->set_duration(std::numeric_limits<double>::denorm_min());
  check_step(info->Finalize(mkv_writer_.get()));
}
