// Loopback sound for one recording: a short queue of the newest captured sound, fed to the
// writer in fixed-size chunks so that the sound track keeps pace with the video frame index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/loopback_sound.h"
#include "writer.h"

// Starts a capture of the default output device; an HRESULT.
using SoundOpener = std::function<int32_t(std::unique_ptr<platform::LoopbackSound>*)>;

class LoopbackAudio {
 public:
  // 48,000 values: half a second of stereo sound.
  static constexpr size_t kMaxQueued = 48'000;

  // Capture runs from here on. Raises the opener's HRESULT.
  explicit LoopbackAudio(const SoundOpener& open);

  // Moves every ready packet into the queue. A failing packet call sets failed for good; polls
  // never raise.
  void poll();

  bool failed() const { return failed_; }

  // Drops everything queued (at the first frame and while paused).
  void clear() {
    samples_.clear();
    ran_dry_ = true;
  }

  // Sound frames the queue may hold beyond the time it stands for: one video frame, which
  // covers a device that hands its sound over unevenly.
  static constexpr int64_t kLateAllowance = 1600;

  // Lines the queue up with the time line before the track takes from it; `due` is the sound
  // frames from the track's end to now. Sound that came more than kLateAllowance too late for
  // its place, where silence went meanwhile, is dropped down to the newest `due` frames. Sound
  // that follows a stretch the queue could not fill (the start, a resume, a device that slept,
  // more than a frame of sound lost) starts where it was played, with silence before it.
  void line_up(int64_t due);

  const std::deque<int16_t>& queued() const { return samples_; }

  // Moves up to `count` values from the front of the queue to `out`; answers how many.
  size_t take(int16_t* out, size_t count);

 private:
  std::unique_ptr<platform::LoopbackSound> sound_;
  std::deque<int16_t> samples_;
  bool failed_ = false;
  bool ran_dry_ = true;  // the track took silence since the last sound came
};

// Sound frames in one chunk: 20 ms for the WebM writer, one video frame period for MP4.
constexpr int64_t sound_chunk_frames(bool webm) { return webm ? 960 : 1600; }

// Writes chunks until the sound track reaches the start of video frame `target`; what the
// queue lacks is silence. `position` counts the sound frames written so far. Without a
// capture it writes nothing.
void pump_audio(LoopbackAudio* audio, Writer& writer, bool webm, int64_t target, int64_t& position);

// Writes the chunks that end by the start of video frame `target`: the sound whose time has
// come, and no more, so that what is still on its way is not replaced by silence.
void pump_played_audio(LoopbackAudio* audio, Writer& writer, bool webm, int64_t target,
                       int64_t& position);
