// A test tone and a detector for it: PulseAudio tests play the tone and look for it in what
// was recorded.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline constexpr double kToneHz = 1000.0;

// Writes `seconds` of a 1 kHz stereo tone as raw 16-bit little-endian samples at 48 kHz.
inline void write_tone(const std::string& path, int seconds) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 48'000 * seconds; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kToneHz * i / 48'000.0));
    const int16_t frame[2] = {v, v};
    out.write(reinterpret_cast<const char*>(frame), sizeof frame);
  }
}

// Share of the tone's power in the left channel of interleaved stereo samples, frames
// [first, first + count): the Goertzel filter's power at `hz` over the window's total power,
// averaged over 10 ms windows, so that the gaps a live capture has here and there do not
// break the tone's phase across the whole range. 1 for a clean tone, near 0 without it.
inline double tone_share(const std::vector<int16_t>& stereo, size_t first, size_t count,
                         double hz = kToneHz) {
  constexpr size_t kWindow = 480;
  const double w = 2 * M_PI * hz / 48'000.0, coeff = 2 * std::cos(w);
  double sum = 0;
  size_t windows = 0;
  for (size_t start = first; start + kWindow <= first + count; start += kWindow) {
    if (2 * (start + kWindow) > stereo.size()) break;
    double s1 = 0, s2 = 0, total = 0;
    for (size_t i = start; i < start + kWindow; ++i) {
      const double x = stereo[2 * i];
      total += x * x;
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    ++windows;
    if (total > 0) sum += (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (total * kWindow / 2);
  }
  return windows ? sum / static_cast<double>(windows) : 0;
}
