#include "mp4_muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "av_error.h"
#include "bgra_to_i420.h"
#include "encode_queue.h"
#include "hresult_error.h"
#include "mp4_finish.h"
#include "mp4_output_file.h"
#include "usable_cores.h"

namespace {

// The media codes the muxer answers for calls out of order and types it cannot take.
constexpr int32_t kInvalidRequest = static_cast<int32_t>(0xC00D36B2);
constexpr int32_t kInvalidMediaType = static_cast<int32_t>(0xC00D36B4);

constexpr int64_t kUnitsPerSecond = 10'000'000;  // 100 ns
constexpr AVRational kSampleTimeBase = {1, kUnitsPerSecond};
constexpr AVRational kVideoStreamTimeBase = {1, 90'000};
constexpr int kScalerFlags = SWS_AREA | SWS_FULL_CHR_H_INP;
// Pictures a video stream converts into ahead of its encoder: about a tenth of a second of
// frames can wait while one encode runs long.
constexpr size_t kPictures = 4;
// Fragments of half a second of the recording's time line; the wall clock cuts them sooner
// when frames come slowly (below).
constexpr int64_t kFragmentMicroseconds = 500'000;
// What a crash can cost stays about a second however starved of processor time the recording
// is, and a stop waits no longer for what is held: a captured picture waits at most about this
// long in the open fragment before the fragment goes to the file (measured from when it was
// queued), and the pictures queued for the encoder take about this long to encode. On the time
// line half a second is fifteen frames; at three frames a second that is five seconds of wall
// clock, and with four pictures queued another second and more.
constexpr std::chrono::nanoseconds kHeld = std::chrono::milliseconds(500);
constexpr int64_t kBacklogNs = 500'000'000;

// The output (format->pb) is the muxer's own file, which outlives the format context.
struct FormatDeleter {
  void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerDeleter {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct BufferDeleter {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

template <typename T>
T* check_alloc(T* allocated, std::source_location where = std::source_location::current()) {
  check(allocated != nullptr, hresult::E_OUTOFMEMORY, where);
  return allocated;
}

FramePtr new_frame() { return FramePtr(check_alloc(av_frame_alloc())); }

// The first render node the process may open; hardware encoding needs one.
std::optional<std::string> render_node() {
  for (int minor = 128; minor < 192; ++minor) {
    std::string node = "/dev/dri/renderD" + std::to_string(minor);
    if (access(node.c_str(), R_OK | W_OK) == 0) return node;
  }
  return std::nullopt;
}

struct Stream {
  MediaType output;
  std::optional<MediaType> input;
  AVStream* av_stream = nullptr;  // owned by the format context
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  // Video: BGRX in, the encoder's layout out; hardware frames when the encoder wants them.
  std::unique_ptr<SwsContext, ScalerDeleter> scaler;
  std::vector<FramePtr> pictures;  // the pool frames are converted into, one per queue picture
  BufferPtr hw_device;
  BufferPtr hw_frames;
  std::map<int64_t, int64_t> durations;  // by presentation time, 100 ns units
  bool muxed = false;                    // a packet of the stream has reached the muxer
  // Audio: float planes queued until a whole encoder frame is there.
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  int64_t fifo_start = 0;  // the queue's first sample frame, 48 kHz
};

class LibavMp4Muxer final : public Mp4Muxer {
 public:
  LibavMp4Muxer(const std::string& path, bool hardware) : hardware_(hardware) {
    silence_libav_log();
    // The container follows the name's extension; the file is only ever a local one. It is
    // opened when writing begins, once every encoder has opened: an attempt that fails before
    // (a hardware encoder that is not there) leaves the file alone for the one that follows.
    path_ = path;
    const std::string url = "file:" + path;
    AVFormatContext* format = nullptr;
    check_av(avformat_alloc_output_context2(&format, nullptr, nullptr, url.c_str()));
    format_.reset(format);
    packet_.reset(check_alloc(av_packet_alloc()));
  }

  uint32_t add_stream(const MediaType& output) override {
    check(state_ == State::configuring, kInvalidRequest);
    const bool video = output.major == MajorType::video && output.subtype == Subtype::h264;
    const bool audio = output.major == MajorType::audio && output.subtype == Subtype::aac;
    check(video || audio, kInvalidMediaType);
    auto stream = std::make_unique<Stream>();
    stream->output = output;
    stream->av_stream = check_alloc(avformat_new_stream(format_.get(), nullptr));
    streams_.push_back(std::move(stream));
    return static_cast<uint32_t>(streams_.size() - 1);
  }

  void set_input_type(uint32_t index, const MediaType& input) override {
    check(state_ == State::configuring, kInvalidRequest);
    Stream& stream = stream_at(index);
    check(!stream.input.has_value(), kInvalidRequest);
    if (stream.output.major == MajorType::video) {
      open_video(stream, input);
    } else {
      open_audio(stream, input);
    }
    check_av(avcodec_parameters_from_context(stream.av_stream->codecpar, stream.codec.get()));
    stream.input = input;
  }

  void begin_writing() override {
    check(state_ == State::configuring && !streams_.empty(), kInvalidRequest);
    for (const auto& stream : streams_) check(stream->input.has_value(), kInvalidMediaType);
    output_.emplace(path_);
    format_->pb = output_->io();
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The file is written as movie fragments of half a second, each complete on disk before
    // the next begins, so that a recording cut off at any moment (a crash, a full disk, a power
    // cut) still plays up to about its last half second. The header waits for the first fragment:
    // by then the sound encoder's start delay is known and goes into the header, so sound keeps its
    // place on the time line. At the finish the file becomes a plain MP4 indexed by one moov;
    // the muxer's own trailer index (mfra) would only name the fragments, which the finish
    // hides, and at positions the header's running duration has moved.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags",
                "empty_moov+delay_moov+default_base_moof+frag_keyframe+skip_trailer", 0);
    av_dict_set_int(&options, "frag_duration", kFragmentMicroseconds, 0);
    // A fragment reaches the file as soon as it is cut, not when the output buffer fills.
    format_->flush_packets = 1;
    const int written = avformat_write_header(format_.get(), &options);
    av_dict_free(&options);
    check_av(written);
    state_ = State::writing;
    queue_.emplace(kPictures, [this](EncodeJob& job) { encode(job); });
  }

  void write_sample(uint32_t index, const MediaSample& sample) override {
    check(state_ == State::writing, kInvalidRequest);
    Stream& stream = stream_at(index);
    if (stream.output.major == MajorType::video) {
      const auto row_bytes = static_cast<uint32_t>(stream.codec->width) * 4;
      check(sample.buffer.size() == size_t{row_bytes} * size_t(stream.codec->height),
            hresult::E_INVALIDARG);
      write_frame(index, sample.buffer.data(), row_bytes, sample.time, sample.duration);
      return;
    }
    const size_t frame_bytes = size_t(stream.codec->ch_layout.nb_channels) * 2;
    check(sample.buffer.size() % frame_bytes == 0 && !sample.buffer.empty(), hresult::E_INVALIDARG);
    queue_->push_sound(index, sample.buffer, sample.time, sample.duration);
  }

  void write_frame(uint32_t index, const uint8_t* pixels, uint32_t stride, int64_t time,
                   int64_t duration) override {
    check(state_ == State::writing, kInvalidRequest);
    Stream& stream = stream_at(index);
    check(stream.output.major == MajorType::video, kInvalidMediaType);
    const AVCodecContext* codec = stream.codec.get();
    check(pixels != nullptr && stride >= uint32_t(codec->width) * 4, hresult::E_INVALIDARG);
    const size_t picture = queue_->acquire();
    AVFrame* frame = stream.pictures[picture].get();
    // The encoder lets go of a picture before it is handed back, so this never copies.
    if (const int writable = av_frame_make_writable(frame); writable < 0) {
      queue_->release(picture);
      check_av(writable);
    }
    if (stream.scaler == nullptr) {
      bgra_to_i420(pixels, stride, codec->width, codec->height,
                   {frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                    frame->data[2], frame->linesize[2]});
    } else {
      const uint8_t* source[1] = {pixels};
      const int source_stride[1] = {static_cast<int>(stride)};
      sws_scale(stream.scaler.get(), source, source_stride, 0, codec->height, frame->data,
                frame->linesize);
    }
    queue_->push_picture(index, picture, time, duration);
  }

  // A muxer dropped without finishing (a failed or abandoned recording) still puts out the
  // fragment it holds, so the file keeps every frame the muxer was given. Nothing is drained
  // from the encoders and no index is written: the file stays unfinished. A failed write here
  // (a full disk) is left as it is.
  ~LibavMp4Muxer() override {
    queue_.reset();  // what is queued is encoded first
    if (state_ != State::writing || !muxed_) return;
    av_interleaved_write_frame(format_.get(), nullptr);
    // Before its first fragment the muxer has not written its header yet: the first flush puts
    // out only the header, the second the fragment. With a fragment out, a flush with nothing
    // held writes nothing.
    av_write_frame(format_.get(), nullptr);
    av_write_frame(format_.get(), nullptr);
  }

  void finalize() override {
    check(state_ == State::writing, kInvalidRequest);
    queue_->flush();
    state_ = State::finished;
    for (auto& stream : streams_) {
      if (stream->fifo != nullptr && av_audio_fifo_size(stream->fifo.get()) > 0)
        encode_audio_frame(*stream, av_audio_fifo_size(stream->fifo.get()));
      check_av(avcodec_send_frame(stream->codec.get(), nullptr));
      drain(*stream);
    }
    check_av(av_write_trailer(format_.get()));
    avio_flush(format_->pb);
    check_av(format_->pb->error);
    // The fragments become a plain MP4 that every player reads, without moving their media.
    finish_fragmented_mp4(output_->fd());
  }

 private:
  enum class State { configuring, writing, finished };

  Stream& stream_at(uint32_t index) {
    check(index < streams_.size(), static_cast<int32_t>(0xC00D36B3));
    return *streams_[index];
  }

  AVCodecContext* new_codec(Stream& stream, const AVCodec* codec) {
    check(codec != nullptr, av_hresult::CODEC_NOT_FOUND);
    stream.codec.reset(check_alloc(avcodec_alloc_context3(codec)));
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
      stream.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return stream.codec.get();
  }

  void open_video(Stream& stream, const MediaType& input) {
    const MediaType& output = stream.output;
    check(input.major == MajorType::video && input.subtype == Subtype::rgb32, kInvalidMediaType);
    check(input.width == output.width && input.height == output.height, kInvalidMediaType);
    check(input.default_stride == static_cast<int32_t>(input.width * 4), kInvalidMediaType);
    check(output.width > 0 && output.height > 0 && output.frame_rate_denominator > 0,
          kInvalidMediaType);
    const int width = static_cast<int>(output.width);
    const int height = static_cast<int>(output.height);

    AVPixelFormat encoder_format = AV_PIX_FMT_YUV420P;
    AVCodecContext* codec = nullptr;
    AVDictionary* options = nullptr;
    if (hardware_) {
      encoder_format = AV_PIX_FMT_NV12;
      codec = open_hardware_device(stream, width, height);
    } else {
      codec = new_codec(stream, avcodec_find_encoder_by_name("libx264"));
      codec->pix_fmt = AV_PIX_FMT_YUV420P;
      // Keeps up with the screen: little analysis, no look-ahead, no frame reordering.
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set(&options, "tune", "zerolatency", 0);
    }
    codec->width = width;
    codec->height = height;
    codec->time_base = kSampleTimeBase;
    codec->framerate = {static_cast<int>(output.frame_rate_numerator),
                        static_cast<int>(output.frame_rate_denominator)};
    codec->sample_aspect_ratio = {static_cast<int>(output.pixel_aspect_numerator),
                                  static_cast<int>(output.pixel_aspect_denominator)};
    if (output.interlace_mode == 2) codec->field_order = AV_FIELD_PROGRESSIVE;
    // What the conversion makes of the screen's sRGB pixels (BT.601 studio-range formulas), so
    // that players turn the picture back into the colours that were on screen.
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->colorspace = AVCOL_SPC_SMPTE170M;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    codec->bit_rate = output.average_bitrate;
    codec->thread_count = static_cast<int>(usable_cores());  // not the machine's count
    const int opened = avcodec_open2(codec, codec->codec, &options);
    av_dict_free(&options);
    check_av(opened);

    // The software encoder takes I420, which the WebM writer's own conversion fills directly;
    // the hardware encoder's NV12 goes through libswscale, with chroma as the plain average of
    // each 2 x 2 block so both paths show the same colours.
    if (encoder_format != AV_PIX_FMT_YUV420P) {
      stream.scaler.reset(
          check_alloc(sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, encoder_format,
                                     kScalerFlags, nullptr, nullptr, nullptr)));
    }
    for (size_t i = 0; i < kPictures; ++i) {
      FramePtr picture = new_frame();
      picture->format = encoder_format;
      picture->width = width;
      picture->height = height;
      check_av(av_frame_get_buffer(picture.get(), 0));
      // Touched once now, so the first frames do not pay for the pages of a fresh picture.
      for (AVBufferRef* buffer : picture->buf) {
        if (buffer != nullptr) std::memset(buffer->data, 0, buffer->size);
      }
      stream.pictures.push_back(std::move(picture));
    }
    stream.av_stream->time_base = kVideoStreamTimeBase;
  }

  // VAAPI on the first render node; with none there is no hardware encoder to use.
  AVCodecContext* open_hardware_device(Stream& stream, int width, int height) {
    const auto node = render_node();
    check(node.has_value(), hresult_from_errno(ENODEV));
    AVBufferRef* device = nullptr;
    check_av(av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node->c_str(), nullptr, 0));
    stream.hw_device.reset(device);
    AVCodecContext* codec = new_codec(stream, avcodec_find_encoder_by_name("h264_vaapi"));
    stream.hw_frames.reset(check_alloc(av_hwframe_ctx_alloc(device)));
    auto* frames = reinterpret_cast<AVHWFramesContext*>(stream.hw_frames->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = width;
    frames->height = height;
    frames->initial_pool_size = 20;
    check_av(av_hwframe_ctx_init(stream.hw_frames.get()));
    codec->pix_fmt = AV_PIX_FMT_VAAPI;
    codec->hw_frames_ctx = check_alloc(av_buffer_ref(stream.hw_frames.get()));
    return codec;
  }

  void open_audio(Stream& stream, const MediaType& input) {
    const MediaType& output = stream.output;
    check(input.major == MajorType::audio && input.subtype == Subtype::pcm, kInvalidMediaType);
    check(input.bits_per_sample == 16 && input.channels == output.channels &&
              input.samples_per_second == output.samples_per_second &&
              input.block_alignment == input.channels * 2,
          kInvalidMediaType);
    check(output.channels > 0 && output.samples_per_second > 0, kInvalidMediaType);
    AVCodecContext* codec = new_codec(stream, avcodec_find_encoder(AV_CODEC_ID_AAC));
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = static_cast<int>(output.samples_per_second);
    av_channel_layout_default(&codec->ch_layout, static_cast<int>(output.channels));
    codec->bit_rate = int64_t{output.average_bytes_per_second} * 8;
    codec->time_base = {1, codec->sample_rate};
    check_av(avcodec_open2(codec, codec->codec, nullptr));
    stream.fifo.reset(check_alloc(
        av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, codec->ch_layout.nb_channels, codec->frame_size)));
    stream.av_stream->time_base = codec->time_base;
  }

  // The encoding thread's side: every queued picture and sound chunk in the order they came.
  void encode(EncodeJob& job) {
    Stream& stream = *streams_[job.stream];
    if (job.kind == EncodeJob::Kind::video) {
      const auto started = std::chrono::steady_clock::now();
      encode_video(stream, stream.pictures[job.picture].get(), job.time, job.duration);
      const auto done = std::chrono::steady_clock::now();
      note_encode_time(done - started);
      if (!open_since_) open_since_ = job.queued;
      // Before every stream has a packet in the muxer the file has no header yet, and forcing it
      // out then would leave out the sound's start delay.
      const bool all_muxed =
          std::all_of(streams_.begin(), streams_.end(), [](const auto& s) { return s->muxed; });
      if (done - *open_since_ >= kHeld && all_muxed) flush_fragment();
    } else {
      encode_audio(stream, job.sound, job.time);
    }
  }

  void encode_video(Stream& stream, AVFrame* frame, int64_t time, int64_t duration) {
    AVCodecContext* codec = stream.codec.get();
    FramePtr hw_frame;
    if (stream.hw_frames != nullptr) {
      hw_frame = new_frame();
      check_av(av_hwframe_get_buffer(stream.hw_frames.get(), hw_frame.get(), 0));
      check_av(av_hwframe_transfer_data(hw_frame.get(), frame, 0));
      frame = hw_frame.get();
    }
    frame->pts = time;
    stream.durations[time] = duration;
    check_av(avcodec_send_frame(codec, frame));
    drain(stream);
  }

  void encode_audio(Stream& stream, const std::vector<uint8_t>& buffer, int64_t time) {
    AVCodecContext* codec = stream.codec.get();
    const int channels = codec->ch_layout.nb_channels;
    const auto frames = static_cast<int>(buffer.size() / (size_t(channels) * 2));
    // 16-bit interleaved to the encoder's float planes.
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    const auto* pcm = reinterpret_cast<const int16_t*>(buffer.data());
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) planes[c][i] = pcm[i * channels + c] / 32768.0f;
    std::vector<void*> data;
    for (auto& plane : planes) data.push_back(plane.data());

    if (av_audio_fifo_size(stream.fifo.get()) == 0)
      stream.fifo_start = av_rescale(time, codec->sample_rate, kUnitsPerSecond);
    check(av_audio_fifo_write(stream.fifo.get(), data.data(), frames) == frames,
          hresult::E_OUTOFMEMORY);
    while (av_audio_fifo_size(stream.fifo.get()) >= codec->frame_size)
      encode_audio_frame(stream, codec->frame_size);
  }

  void encode_audio_frame(Stream& stream, int frames) {
    AVCodecContext* codec = stream.codec.get();
    FramePtr frame = new_frame();
    frame->nb_samples = frames;
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    check_av(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout));
    check_av(av_frame_get_buffer(frame.get(), 0));
    check(av_audio_fifo_read(stream.fifo.get(), reinterpret_cast<void**>(frame->data), frames) ==
              frames,
          hresult::E_FAIL);
    frame->pts = stream.fifo_start;
    stream.fifo_start += frames;
    check_av(avcodec_send_frame(codec, frame.get()));
    drain(stream);
  }

  // Lets the encoding queue hold only as many pictures as take about kBacklogNs to encode, by
  // the recent encoding times.
  void note_encode_time(std::chrono::nanoseconds took) {
    const int64_t ns = std::max<int64_t>(took.count(), 1);
    encode_ns_ = encode_ns_ == 0 ? ns : (encode_ns_ * 7 + ns) / 8;
    queue_->set_limit(static_cast<size_t>(kBacklogNs / encode_ns_));
  }

  // Puts out what the muxer holds: the packets waiting to be interleaved, then the open
  // fragment. Before the muxer's first fragment the first flush puts out only the header.
  void flush_fragment() {
    const bool header_out = avio_tell(format_->pb) > 0;
    check_av(av_interleaved_write_frame(format_.get(), nullptr));
    check_av(av_write_frame(format_.get(), nullptr));
    if (!header_out) check_av(av_write_frame(format_.get(), nullptr));
    written_ = avio_tell(format_->pb);
    open_since_.reset();
  }

  // A fragment's last sample lasts as long as its packet says, one frame, and on its own the
  // muxer starts the next fragment where that sample ends: a frame that follows a skipped one
  // (a starved machine) would be moved back to the skipped frame's time. Marked discontinuous,
  // each fragment starts at its first sample's own time instead, and the finish lets the sample
  // before it last up to there. Only once every track's first packet is in the muxer: marked
  // before it, that packet would move the track's start.
  void mark_fragments_discontinuous() {
    if (!tracks_started_) {
      tracks_started_ = std::all_of(format_->streams, format_->streams + format_->nb_streams,
                                    [](const AVStream* s) { return s->nb_frames > 0; });
    }
    if (tracks_started_) {
      check_av(av_opt_set(format_->priv_data, "movflags", "+frag_discont", 0));
    }
  }

  // Moves every packet the stream's encoder has ready into the file.
  void drain(Stream& stream) {
    AVPacket* packet = packet_.get();
    for (;;) {
      const int received = avcodec_receive_packet(stream.codec.get(), packet);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check_av(received);
      if (auto found = stream.durations.find(packet->pts); found != stream.durations.end()) {
        packet->duration = found->second;
        stream.durations.erase(found);
      }
      av_packet_rescale_ts(packet, stream.codec->time_base, stream.av_stream->time_base);
      packet->stream_index = stream.av_stream->index;
      mark_fragments_discontinuous();
      check_av(av_interleaved_write_frame(format_.get(), packet));
      muxed_ = true;
      stream.muxed = true;
      // The muxer put out a fragment of its own (half a second of the time line, or at a key
      // frame): the one it holds open now is new.
      if (const int64_t at = avio_tell(format_->pb); at != written_) {
        written_ = at;
        open_since_.reset();
      }
    }
  }

  bool hardware_;
  State state_ = State::configuring;
  bool muxed_ = false;           // a packet has reached the muxer
  bool tracks_started_ = false;  // every track's first packet has been written
  // The encoding thread's account of what the muxer holds: where the file ended when last
  // looked, and when the oldest picture muxed since then was queued.
  int64_t written_ = 0;
  std::optional<std::chrono::steady_clock::time_point> open_since_;
  int64_t encode_ns_ = 0;  // recent wall time of one picture's encode, averaged
  // The file outlives the format context that writes into it, and both the streams' encoders.
  std::optional<Mp4OutputFile> output_;
  std::unique_ptr<AVFormatContext, FormatDeleter> format_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::string path_;
  // Last: its thread encodes into everything above and ends before any of it goes.
  std::optional<EncodeQueue> queue_;
};

}  // namespace

std::unique_ptr<Mp4Muxer> create_mp4_muxer(const std::string& path, bool hardware) {
  return std::make_unique<LibavMp4Muxer>(path, hardware);
}
