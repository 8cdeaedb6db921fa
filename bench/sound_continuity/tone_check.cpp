// Holes and jumps in a recorded 1 kHz tone: reads 16-bit stereo at 48 kHz (raw, from a file or
// standard input), cuts the left channel into 1 ms windows (one period each) and takes each
// window's amplitude and phase at 1 kHz. A hole is 10 ms or more of near-silence (under a tenth
// of the track's median amplitude); a jump is a phase step of more than 20 degrees between two
// windows, which values left out or silence put in make (a step of one sound frame is 7.5
// degrees). Both are counted from 0.1 s after the sound starts; holes at the very end count too.
// Prints one line: where the sound starts, the track's length, holes (count, total, largest),
// jumps (count, and the first few times).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  FILE* in = argc > 1 ? std::fopen(argv[1], "rb") : stdin;
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<int16_t> left;
  int16_t frame[2];
  while (std::fread(frame, sizeof frame, 1, in) == 1) left.push_back(frame[0]);
  constexpr size_t kWindow = 48;
  const size_t windows = left.size() / kWindow;
  std::vector<double> amplitude(windows), phase(windows);
  for (size_t w = 0; w < windows; ++w) {
    std::complex<double> sum;
    for (size_t i = 0; i < kWindow; ++i) {
      sum += double(left[w * kWindow + i]) * std::polar(1.0, -2 * M_PI * double(i) / kWindow);
    }
    amplitude[w] = 2 * std::abs(sum) / kWindow;
    phase[w] = std::arg(sum) * 180 / M_PI;
  }
  std::vector<double> sorted = amplitude;
  std::sort(sorted.begin(), sorted.end());
  const double median = windows ? sorted[windows / 2] : 0;
  const double quiet = median / 10;
  size_t start = 0;
  while (start < windows && amplitude[start] < quiet) ++start;
  if (start == windows || median < 100) {
    std::printf("no_tone length_s=%.3f\n", double(left.size()) / 48'000);
    return 0;
  }
  const size_t from = start + 100;
  int holes = 0, jumps = 0;
  size_t hole_ms = 0, largest = 0, run = 0, last_jump = 0;
  std::string hole_times, jump_times;
  // Notes the time of window `w` in a list, for the first few.
  const auto note = [](std::string& list, int count, size_t w) {
    if (count > 8) return;
    char at[32];
    std::snprintf(at, sizeof at, "%s%.3f", list.empty() ? "" : ",", double(w) / 1000);
    list += at;
  };
  // Ends a stretch of near-silence that ran up to window `w`.
  const auto end_run = [&](size_t w) {
    if (run >= 10) {
      note(hole_times, ++holes, w - run);
      hole_ms += run;
      largest = std::max(largest, run);
    }
    run = 0;
  };
  for (size_t w = from; w < windows; ++w) {
    if (amplitude[w] < quiet) {
      ++run;
      continue;
    }
    end_run(w);
    if (amplitude[w - 1] < quiet) continue;  // a hole's edge is the hole's, not a jump
    double step = std::fabs(phase[w] - phase[w - 1]);
    step = std::min(step, 360 - step);
    if (step > 20 && w > last_jump + 2) note(jump_times, ++jumps, w);  // a smeared step is one
    if (step > 20) last_jump = w;
  }
  end_run(windows);
  std::printf(
      "start_s=%.3f length_s=%.3f holes=%d hole_ms=%zu largest_hole_ms=%zu at=%s jumps=%d at=%s\n",
      double(start) / 1000, double(left.size()) / 48'000, holes, hole_ms, largest,
      hole_times.empty() ? "-" : hole_times.c_str(), jumps,
      jump_times.empty() ? "-" : jump_times.c_str());
  return 0;
}
