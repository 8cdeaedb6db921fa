// How the sound server hands a loopback capture its sound: the capture is polled once every
// 33 ms, as the recording loop does, for a number of seconds, and each poll's arrival is set
// against the clock. Lateness is the clock time since the first packet minus the sound handed
// over since; its spread is what delivery jitter asks the track to wait for. Prints one line
// per second (the lowest and highest lateness in it) and then the whole spread, from the first
// packet and from one second in.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/loopback_sound.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int64_t turn = (argc > 2 ? std::atoi(argv[2]) : 33) * int64_t{1'000'000};
  platform::Clock& clock = platform::monotonic_clock();
  std::unique_ptr<platform::LoopbackSound> sound;
  if (platform::open_loopback_sound(&sound) < 0) {
    std::fprintf(stderr, "no sound capture\n");
    return 1;
  }
  struct Poll {
    int64_t at;
    int64_t frames;  // handed over up to this poll, from the first packet on
  };
  std::vector<Poll> polls;
  const int64_t start = clock.now();
  int64_t first = -1, frames = 0;
  for (int64_t next = start; next < start + seconds * int64_t{1'000'000'000}; next += turn) {
    clock.sleep_until(next);
    uint32_t size = 0;
    bool got = false;
    while (sound->next_packet_size(&size) >= 0 && size > 0) {
      platform::SoundPacket packet;
      if (sound->get_packet(&packet) < 0) return 1;
      frames += packet.frames;
      sound->release_packet(packet.frames);
      got = true;
    }
    if (got) {
      const int64_t now = clock.now();
      if (first < 0) first = now;
      polls.push_back({now, frames});
      std::printf("poll %.1f ms: %lld frames\n", double(now - start) / 1e6, (long long)frames);
    }
  }
  if (polls.empty()) {
    std::fprintf(stderr, "no sound came\n");
    return 1;
  }
  // Lateness in ms: clock time since the first packet minus the sound handed over after it.
  const int64_t first_frames = polls.front().frames;
  const auto late = [&](const Poll& p) {
    return double(p.at - first) / 1e6 - double(p.frames - first_frames) / 48.0;
  };
  std::printf("first packet %.1f ms after the start\n", double(first - start) / 1e6);
  double low = 1e9, high = -1e9, low1 = 1e9, high1 = -1e9;
  for (int s = 0; s < seconds; ++s) {
    double l = 1e9, h = -1e9;
    for (const Poll& p : polls) {
      if ((p.at - first) / 1'000'000'000 != s) continue;
      l = std::min(l, late(p));
      h = std::max(h, late(p));
    }
    if (l > h) continue;
    std::printf("second %2d: lateness %7.1f .. %7.1f ms\n", s, l, h);
    low = std::min(low, l);
    high = std::max(high, h);
    if (s >= 1) {
      low1 = std::min(low1, l);
      high1 = std::max(high1, h);
    }
  }
  std::printf("spread %.1f ms from the first packet, %.1f ms from 1 s in\n", high - low,
              high1 - low1);
  return 0;
}
