// Encodes moving test-pattern frames (FFmpeg's testsrc2, made beforehand so that making them
// costs nothing here) with the WebM writer's VP8 settings at one frame size and thread count, and
// prints the wall and CPU time per frame. The measurements behind the writer's thread choice are
// made with it; run under taskset (and with busy processes beside it) to see a small machine.
//
//   vp8_threads_bench WIDTH HEIGHT THREADS [FRAMES]
#include <sys/resource.h>
#include <time.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double seconds_of(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vp8_threads_bench WIDTH HEIGHT THREADS [FRAMES]\n");
    return 2;
  }
  const unsigned width = static_cast<unsigned>(std::atoi(argv[1]));
  const unsigned height = static_cast<unsigned>(std::atoi(argv[2]));
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[3]));
  const int frames = argc > 4 ? std::atoi(argv[4]) : 150;
  // Distinct source pictures, cycled: enough that every frame differs from the one before.
  const int pictures = std::min(frames, width * height > 4'000'000 ? 30 : 60);

  const size_t picture_bytes = size_t{width} * height * 3 / 2;
  std::vector<unsigned char> source(picture_bytes * static_cast<size_t>(pictures));
  const std::string command = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) +
                              "x" + std::to_string(height) + ":rate=30 -frames:v " +
                              std::to_string(pictures) + " -f rawvideo -pix_fmt yuv420p -";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr || std::fread(source.data(), 1, source.size(), pipe) != source.size()) {
    std::fprintf(stderr, "could not make the frames with ffmpeg\n");
    return 1;
  }
  pclose(pipe);

  vpx_codec_iface_t* vp8 = vpx_codec_vp8_cx();
  vpx_codec_enc_cfg_t config;
  if (vpx_codec_enc_config_default(vp8, &config, 0) != VPX_CODEC_OK) return 1;
  config.g_w = width;
  config.g_h = height;
  config.g_timebase = {1, 30};
  config.g_threads = threads;
  config.g_lag_in_frames = 0;
  config.rc_target_bitrate = std::clamp<unsigned>(width * height / 400, 300, 10000);
  config.kf_max_dist = 90;
  vpx_codec_ctx_t codec;
  if (vpx_codec_enc_init(&codec, vp8, &config, 0) != VPX_CODEC_OK) return 1;
  vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8);

  vpx_image_t image;
  const double wall_start = seconds_of(CLOCK_MONOTONIC);
  const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  double slowest = 0;
  for (int i = 0; i < frames; ++i) {
    unsigned char* picture = source.data() + picture_bytes * static_cast<size_t>(i % pictures);
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, width, height, 1, picture);
    const double before = seconds_of(CLOCK_MONOTONIC);
    if (vpx_codec_encode(&codec, &image, i, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) return 1;
    vpx_codec_iter_t iter = nullptr;
    while (vpx_codec_get_cx_data(&codec, &iter) != nullptr) {
    }
    slowest = std::max(slowest, seconds_of(CLOCK_MONOTONIC) - before);
  }
  const double wall = seconds_of(CLOCK_MONOTONIC) - wall_start;
  const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  vpx_codec_destroy(&codec);
  std::printf("%ux%u threads=%u frames=%d wall_ms/frame=%.1f cpu_ms/frame=%.1f slowest_ms=%.0f\n",
              width, height, threads, frames, wall * 1000 / frames, cpu * 1000 / frames,
              slowest * 1000);
  return 0;
}
