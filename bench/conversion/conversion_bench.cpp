// Milliseconds per 1920x1080 BGRA frame converted to I420, for each kernel this processor runs.
// "cached" converts the same frame again and again (it may stay in the processor's caches);
// "fresh" cycles through enough frames that each one comes from memory, as a newly captured
// frame does. A benchmark, not a test: figures depend on the machine and its load.
//
//   conversion_bench [--benchmark_repetitions=N] [any Google Benchmark flag]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recorder/native/bgra_to_i420.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kStride = size_t{kWidth} * 4;
constexpr size_t kFrameBytes = kStride * kHeight;

void convert(benchmark::State& state, I420Kernel kernel, int frames) {
  if (!i420_kernel_available(kernel)) {
    state.SkipWithError("this processor does not run this kernel");
    return;
  }
  std::vector<uint8_t> pixels(kFrameBytes * size_t(frames));
  std::mt19937 random(1);
  for (auto& byte : pixels) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
  const I420Planes planes{y.data(),        int(kWidth), u.data(),
                          int(kWidth / 2), v.data(),    int(kWidth / 2)};
  int next = 0;
  for (auto _ : state) {
    bgra_to_i420(kernel, pixels.data() + kFrameBytes * size_t(next), kStride, kWidth, kHeight,
                 planes);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
    next = (next + 1) % frames;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}

// 12 frames are 100 MB, more than any cache.
constexpr int kFreshFrames = 12;

void register_all() {
  const struct {
    const char* name;
    I420Kernel kernel;
  } kernels[] = {
      {"scalar", I420Kernel::scalar}, {"sse2", I420Kernel::sse2}, {"avx2", I420Kernel::avx2}};
  for (const auto& k : kernels) {
    for (const auto& [mode, frames] : {std::pair{"cached", 1}, std::pair{"fresh", kFreshFrames}}) {
      benchmark::RegisterBenchmark(
          (std::string("bgra_to_i420/1080p/") + mode + "/" + k.name).c_str(),
          [kernel = k.kernel, frames = frames](benchmark::State& state) {
            convert(state, kernel, frames);
          })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
