/*
 * Encodes raw pictures and 16-bit sound through libav and muxes them into one file. state_
 * enforces the call order: add_stream and set_input_type, then begin_writing, then write_sample,
 * then finalize. A video sample is converted into the stream's picture, uploaded to a hardware
 * frame if the encoder needs one, and sent; sound waits in a queue until a whole encoder frame is
 * there. Both paths end in drain, which writes the packets through the packet_ and format_ that
 * the streams share.
 */
#include "sink_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <map>
#include <optional>

#include "av_error.h"
#include "bgra_to_i420.h"
#include "hresult_error.h"
#include "usable_cores.h"

namespace {

// The media codes a sink writer answers for calls out of order and types it cannot take.
constexpr int32_t kInvalidRequest = static_cast<int32_t>(0xC00D36B2);
constexpr int32_t kInvalidMediaType = static_cast<int32_t>(0xC00D36B4);

constexpr int64_t kUnitsPerSecond = 10'000'000;  // 100 ns
// The video encoders run on this time base, so sample times go in unchanged and come back on
// packets as the numbers that key Stream::durations.
constexpr AVRational kSampleTimeBase = {1, kUnitsPerSecond};
constexpr AVRational kVideoStreamTimeBase = {1, 90'000};
constexpr int kScalerFlags = SWS_AREA | SWS_FULL_CHR_H_INP;

// After finalize pb is already null, since avio_closep clears it. When a writer is dropped
// earlier, the file is closed here without a trailer.
struct FormatDeleter {
  void operator()(AVFormatContext* format) const {
    if (format->pb != nullptr) avio_closep(&format->pb);
    avformat_free_context(format);
  }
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

// Turns a null from a libav allocator into E_OUTOFMEMORY. The default argument is evaluated at the
// call, so the reported location is the caller's.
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

// One track with its encoder and buffers. The members that are filled select the later path: a
// null scaler means direct I420 conversion, hw_frames means an upload, and fifo marks sound that
// finalize may have to flush.
struct Stream {
  MediaType output;
  std::optional<MediaType> input;
  AVStream* av_stream = nullptr;  // owned by the format context
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  // Video: BGRX in, the encoder's layout out; hardware frames when the encoder wants them.
  std::unique_ptr<SwsContext, ScalerDeleter> scaler;
  FramePtr picture;
  BufferPtr hw_device;
  BufferPtr hw_frames;
  std::map<int64_t, int64_t> durations;  // by presentation time, 100 ns units
  // Audio: float planes queued until a whole encoder frame is there.
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  int64_t fifo_start = 0;  // the queue's first sample frame, 48 kHz
};

class LibavSinkWriter final : public SinkWriter {
 public:
  LibavSinkWriter(const std::string& path, bool hardware) : hardware_(hardware) {
    silence_libav_log();
    // The container follows the name's extension; the file is only ever a local one.
    const std::string url = "file:" + path;
    AVFormatContext* format = nullptr;
    check_av(avformat_alloc_output_context2(&format, nullptr, nullptr, url.c_str()));
    // Owned before the file is opened, so a failing avio_open still frees the context.
    format_.reset(format);
    check_av(avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE));
    packet_.reset(check_alloc(av_packet_alloc()));
  }

  // The answered index is the position in streams_. Nothing is removed from that list, so an index
  // stays valid for the writer's life.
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
    // Must follow the opening of the encoder, which fills in the codec headers that the container
    // needs to describe the track.
    check_av(avcodec_parameters_from_context(stream.av_stream->codecpar, stream.codec.get()));
    // Set last: if a step above raises, the input stays empty and begin_writing refuses the
    // stream.
    stream.input = input;
  }

  // The header describes every track, so each stream needs its encoder by now, and streams can no
  // longer be added or configured afterwards.
  void begin_writing() override {
    check(state_ == State::configuring && !streams_.empty(), kInvalidRequest);
    for (const auto& stream : streams_) check(stream->input.has_value(), kInvalidMediaType);
    check_av(avformat_write_header(format_.get(), nullptr));
    state_ = State::writing;
  }

  void write_sample(uint32_t index, const MediaSample& sample) override {
    check(state_ == State::writing, kInvalidRequest);
    Stream& stream = stream_at(index);
    if (stream.output.major == MajorType::video) {
      write_video(stream, sample);
    } else {
      write_audio(stream, sample);
    }
  }

  void finalize() override {
    check(state_ == State::writing, kInvalidRequest);
    // Changed before the flushing starts, so a finalize that raises halfway cannot be run again.
    state_ = State::finished;
    for (auto& stream : streams_) {
      // write_audio leaves less than one encoder frame in the queue, and that rest goes out as a
      // last, short frame.
      if (stream->fifo != nullptr && av_audio_fifo_size(stream->fifo.get()) > 0)
        encode_audio_frame(*stream, av_audio_fifo_size(stream->fifo.get()));
      // A null frame tells the encoder that no input follows; drain then collects what it still
      // holds until it reports the end.
      check_av(avcodec_send_frame(stream->codec.get(), nullptr));
      drain(*stream);
    }
    // Packets cannot follow the trailer, so every encoder is drained first. Closing here rather
    // than in the deleter lets a failing last write be reported.
    check_av(av_write_trailer(format_.get()));
    check_av(avio_closep(&format_->pb));
  }

 private:
  enum class State { configuring, writing, finished };

  Stream& stream_at(uint32_t index) {
    check(index < streams_.size(), static_cast<int32_t>(0xC00D36B3));
    return *streams_[index];
  }

  // Allocates the stream's encoder but does not open it. The flag has to be set before
  // avcodec_open2: containers such as MP4 store the codec headers once per track instead of in the
  // packets.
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
    // Rows must be tightly packed and top-down: 1,920 pixels need a stride of exactly 7,680, and a
    // negative stride is refused.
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
    codec->bit_rate = output.average_bitrate;
    codec->thread_count = static_cast<int>(usable_cores());  // not the machine's count
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed before the
    // result is checked; otherwise an error would leak it.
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
    stream.picture = new_frame();
    stream.picture->format = encoder_format;
    stream.picture->width = width;
    stream.picture->height = height;
    check_av(av_frame_get_buffer(stream.picture.get(), 0));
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
    // The codec gets its own reference, released with its context, while stream.hw_frames stays
    // for write_video to take surfaces from. It must be in place before avcodec_open2.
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
    // Allocated after opening, when the encoder has set frame_size. This is only a starting size:
    // av_audio_fifo_write enlarges the queue when needed.
    stream.fifo.reset(check_alloc(
        av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, codec->ch_layout.nb_channels, codec->frame_size)));
    stream.av_stream->time_base = codec->time_base;
  }

  void write_video(Stream& stream, const MediaSample& sample) {
    AVCodecContext* codec = stream.codec.get();
    const size_t row_bytes = size_t(codec->width) * 4;
    // The buffer must hold exactly one picture: 1,920 x 1,080 takes 7,680 x 1,080 = 8,294,400
    // bytes.
    check(sample.buffer.size() == row_bytes * size_t(codec->height), hresult::E_INVALIDARG);
    // The encoder may still hold a reference to the previous picture's buffers. The frame then
    // gets new ones, so fresh pixels do not overwrite a picture being encoded.
    check_av(av_frame_make_writable(stream.picture.get()));
    AVFrame* frame = stream.picture.get();
    if (stream.scaler == nullptr) {
      bgra_to_i420(sample.buffer.data(), row_bytes, codec->width, codec->height,
                   {frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                    frame->data[2], frame->linesize[2]});
    } else {
      const uint8_t* source[1] = {sample.buffer.data()};
      const int source_stride[1] = {static_cast<int>(row_bytes)};
      sws_scale(stream.scaler.get(), source, source_stride, 0, codec->height, frame->data,
                frame->linesize);
    }
    FramePtr hw_frame;
    // From here on `frame` is the uploaded surface, so the time set below lands on the frame that
    // is sent.
    if (stream.hw_frames != nullptr) {
      hw_frame = new_frame();
      check_av(av_hwframe_get_buffer(stream.hw_frames.get(), hw_frame.get(), 0));
      check_av(av_hwframe_transfer_data(hw_frame.get(), frame, 0));
      frame = hw_frame.get();
    }
    frame->pts = sample.time;
    // Noted before sending, because drain may receive this packet in the same call. A repeated
    // time replaces the earlier duration.
    stream.durations[sample.time] = sample.duration;
    check_av(avcodec_send_frame(codec, frame));
    drain(stream);
  }

  void write_audio(Stream& stream, const MediaSample& sample) {
    AVCodecContext* codec = stream.codec.get();
    const int channels = codec->ch_layout.nb_channels;
    const size_t frame_bytes = size_t(channels) * 2;
    check(sample.buffer.size() % frame_bytes == 0 && !sample.buffer.empty(), hresult::E_INVALIDARG);
    const auto frames = static_cast<int>(sample.buffer.size() / frame_bytes);
    // 16-bit interleaved to the encoder's float planes.
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    const auto* pcm = reinterpret_cast<const int16_t*>(sample.buffer.data());
    // Dividing by 32,768 maps -32,768 to -1.0 and 16,384 to 0.5.
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) planes[c][i] = pcm[i * channels + c] / 32768.0f;
    std::vector<void*> data;
    for (auto& plane : planes) data.push_back(plane.data());

    // An empty queue takes its clock from the sample: 1,000,000 units (100 ms) at 48 kHz give
    // 4,800. A sample that joins queued sound continues the running count, and its own time is not
    // used.
    if (av_audio_fifo_size(stream.fifo.get()) == 0)
      stream.fifo_start = av_rescale(sample.time, codec->sample_rate, kUnitsPerSecond);
    check(av_audio_fifo_write(stream.fifo.get(), data.data(), frames) == frames,
          hresult::E_OUTOFMEMORY);
    // With a frame_size of 1,024, 2,500 queued frames give two encoder frames and leave 452 for
    // the next sample.
    while (av_audio_fifo_size(stream.fifo.get()) >= codec->frame_size)
      encode_audio_frame(stream, codec->frame_size);
  }

  // The queue must hold at least `frames` frames. The start advances by the same count, so
  // successive times follow on without gaps in units of 1 / sample_rate.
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

  // Moves every packet the stream's encoder has ready into the file.
  void drain(Stream& stream) {
    AVPacket* packet = packet_.get();
    for (;;) {
      const int received = avcodec_receive_packet(stream.codec.get(), packet);
      // Neither is a failure: EAGAIN asks for more input, and EOF follows the null frame from
      // finalize.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check_av(received);
      // Looked up before the rescaling below, while pts is still in the units of the keys. Sound
      // streams store no durations, so their packets keep the encoder's own.
      if (auto found = stream.durations.find(packet->pts); found != stream.durations.end()) {
        packet->duration = found->second;
        stream.durations.erase(found);
      }
      // Reads the stream's current time base, since avformat_write_header may replace the
      // requested one. At 90 kHz a time of 333,333 becomes 3,000 ticks.
      av_packet_rescale_ts(packet, stream.codec->time_base, stream.av_stream->time_base);
      packet->stream_index = stream.av_stream->index;
      // Takes over the packet's data and leaves the packet blank, so the next round can reuse it.
      check_av(av_interleaved_write_frame(format_.get(), packet));
    }
  }

  bool hardware_;
  State state_ = State::configuring;
  // The format context (and the file) outlive the streams' encoders.
  std::unique_ptr<AVFormatContext, FormatDeleter> format_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::vector<std::unique_ptr<Stream>> streams_;
};

}  // namespace

std::unique_ptr<SinkWriter> create_sink_writer(const std::string& path, bool hardware) {
  return std::make_unique<LibavSinkWriter>(path, hardware);
}
