#include "loopback_audio.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "hresult_error.h"

LoopbackAudio::LoopbackAudio(const SoundOpener& open) {
  check_hr(open(&sound_));
  check(sound_ != nullptr);
}

void LoopbackAudio::poll() {
  if (failed_) return;
  uint32_t frames = 0;
  if (sound_->next_packet_size(&frames) < 0) {
    failed_ = true;
    return;
  }
  while (frames != 0) {
    platform::SoundPacket packet;
    if (sound_->get_packet(&packet) < 0) {
      failed_ = true;
      return;
    }
    const size_t values = static_cast<size_t>(packet.frames) * 2;
    if (packet.silent || packet.samples == nullptr) {
      samples_.insert(samples_.end(), values, 0);
    } else {
      samples_.insert(samples_.end(), packet.samples, packet.samples + values);
    }
    arrived_ += values;
    const int32_t released = sound_->release_packet(packet.frames);
    if (samples_.size() > kMaxQueued) drop_front(samples_.size() - kMaxQueued);
    if (released < 0 || sound_->next_packet_size(&frames) < 0) {
      failed_ = true;
      return;
    }
  }
}

size_t LoopbackAudio::take(int16_t* out, size_t count) {
  const size_t n = std::min(count, samples_.size());
  if (n < count) ran_dry_ = true;
  std::copy_n(samples_.begin(), n, out);
  drop_front(n);
  return n;
}

void LoopbackAudio::drop_front(size_t values) {
  values = std::min(values, samples_.size());
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(values));
  arrived_ = std::min(arrived_, samples_.size());
  put_in_ = std::max<int64_t>(0, put_in_ - static_cast<int64_t>(values / 2));
}

void LoopbackAudio::line_up(int64_t position, int64_t now) {
  const auto arrived = arrived_;
  arrived_ = 0;
  if (samples_.empty()) return;
  // How far the newest sound's place on the track lies before now, when it was handed over.
  const int64_t lag = now - position - static_cast<int64_t>(samples_.size() / 2);
  const auto restart_window = [&] {
    lag_since_ = now;
    least_lag_ = std::numeric_limits<int64_t>::max();
  };
  if (arrived > 0 && (ran_dry_ || lag > kJitterAllowance)) {
    // The sound came apart from what the track holds: what arrived now is placed at now.
    if (lag > 0) {
      const auto at = samples_.end() - static_cast<ptrdiff_t>(arrived);
      if (at == samples_.begin()) put_in_ = lag;
      samples_.insert(at, static_cast<size_t>(lag) * 2, 0);
    } else {
      drop_front(static_cast<size_t>(-lag) * 2);
    }
    ran_dry_ = false;
    restart_window();
    return;
  }
  if (lag < 0) {
    // Sound placed later than it came in: the silence put in before it goes first, with no
    // sound lost; beyond that and a frame, the oldest values.
    const int64_t early = -lag;
    const int64_t trimmed = std::min(early, put_in_);
    if (trimmed > 0) drop_front(static_cast<size_t>(trimmed) * 2);
    if (early - trimmed > kMostMisplaced) {
      drop_front(static_cast<size_t>(early - trimmed) * 2);
      restart_window();
    }
    return;
  }
  least_lag_ = std::min(least_lag_, lag);
  if (now - lag_since_ < kLagWindow) return;
  if (least_lag_ > kMostMisplaced) {
    samples_.insert(samples_.begin(), static_cast<size_t>(least_lag_) * 2, 0);
    put_in_ += least_lag_;
  }
  restart_window();
}

namespace {

// Writes one chunk at `position` from the front of the queue; what the queue lacks is silence.
void write_chunk(LoopbackAudio& audio, Writer& writer, int64_t chunk, int64_t& position,
                 std::vector<int16_t>& samples) {
  samples.assign(static_cast<size_t>(chunk) * 2, 0);
  audio.take(samples.data(), samples.size());
  writer.audio(samples, position);
  position += chunk;
}

}  // namespace

void pump_audio(LoopbackAudio* audio, Writer& writer, bool webm, int64_t target,
                int64_t& position) {
  if (audio == nullptr) return;
  const int64_t chunk = sound_chunk_frames(webm);
  std::vector<int16_t> samples;
  while (position * 30 < target * 48'000) write_chunk(*audio, writer, chunk, position, samples);
}

void pump_played_audio(LoopbackAudio* audio, Writer& writer, bool webm, int64_t until,
                       int64_t& position) {
  if (audio == nullptr) return;
  const int64_t chunk = sound_chunk_frames(webm);
  std::vector<int16_t> samples;
  while (position + chunk <= until) {
    write_chunk(*audio, writer, chunk, position, samples);
  }
}
