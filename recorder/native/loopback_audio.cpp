#include "loopback_audio.h"

#include <algorithm>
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
    const int32_t released = sound_->release_packet(packet.frames);
    if (samples_.size() > kMaxQueued) {
      samples_.erase(samples_.begin(),
                     samples_.begin() + static_cast<ptrdiff_t>(samples_.size() - kMaxQueued));
    }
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
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(n));
  return n;
}

void LoopbackAudio::line_up(int64_t due) {
  const auto queued = static_cast<int64_t>(samples_.size() / 2);
  due = std::max<int64_t>(due, 0);
  if (queued > due + kLateAllowance) {
    samples_.erase(samples_.begin(), samples_.end() - due * 2);
  } else if (queued > 0 && queued < due && (ran_dry_ || queued + kLateAllowance < due)) {
    samples_.insert(samples_.begin(), static_cast<size_t>(due - queued) * 2, 0);
  }
  if (queued > 0) ran_dry_ = false;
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

void pump_played_audio(LoopbackAudio* audio, Writer& writer, bool webm, int64_t target,
                       int64_t& position) {
  if (audio == nullptr) return;
  const int64_t chunk = sound_chunk_frames(webm);
  std::vector<int16_t> samples;
  while ((position + chunk) * 30 <= target * 48'000) {
    write_chunk(*audio, writer, chunk, position, samples);
  }
}
