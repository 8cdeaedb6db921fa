// verify_media_file: can a recorded file give back a video sample with data?

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include "av_error.h"
#include "engine.h"
#include "entry_guard.h"
#include "hresult_error.h"
#include "media_scope.h"
#include "writer_args.h"

namespace {

constexpr int kMaxReads = 32;

struct InputDeleter {
  void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The first video stream that is a real picture sequence (not cover art), or -1.
int first_video_stream(const AVFormatContext& input) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream* stream = input.streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int32_t verify_media_file(const char16_t* path) {
  return guarded_entry([&] {
    MediaScope scope;
    silence_libav_log();
    // Only ever a local file, whatever the name looks like.
    const std::string url = "file:" + writer_path(path);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int result = avformat_open_input(&opened, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    check_av(result);
    std::unique_ptr<AVFormatContext, InputDeleter> input(opened);

    const int video = first_video_stream(*input);
    check(video >= 0, av_hresult::INVALID_STREAM_NUMBER);
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    check(packet != nullptr, hresult::E_OUTOFMEMORY);
    // The samples are read as stored, not decoded: a stored frame with bytes is what a player
    // would be handed first.
    for (int reads = 0; reads < kMaxReads;) {
      const int read = av_read_frame(input.get(), packet.get());
      if (read == AVERROR_EOF) break;
      check_av(read);
      const bool is_video = packet->stream_index == video;
      const bool has_data = packet->size > 0;
      av_packet_unref(packet.get());
      if (!is_video) continue;  // other streams' packets are not reads of the video stream
      if (has_data) return hresult::S_OK;
      ++reads;
    }
    return hresult::MF_E_INVALID_FILE_FORMAT;
  });
}
