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
    arrived_ = 0;
    ran_dry_ = true;
  }

  // How far the track is written behind the frames, in sound frames: 100 ms. A sound server
  // hands its sound over unevenly, and what comes within this time of being played still finds
  // its place on the track instead of silence.
  static constexpr int64_t kJitterAllowance = 4800;
  // How far the sound may sit from where the device's clock puts it, in sound frames, before it
  // is moved back in one correction: one video frame.
  static constexpr int64_t kMostMisplaced = 1600;
  // How long the sound must lag that far behind its time, in sound frames, before the sound
  // missing is taken as lost and made up with silence: one second, far longer than a burst.
  static constexpr int64_t kLagWindow = 48'000;

  // Lines the queue up with the time line before the track takes from it. The queue goes on
  // from `position`, the track's end, and `now` is the time line's present, both in sound
  // frames. The sound in the queue is kept whole and in order; it is moved only when it has
  // come apart from the time line, in one step each time:
  // - after a stretch the queue could not fill (the start, a resume, a device that slept) or a
  //   gap beyond the jitter allowance (sound lost in a stall), the sound that arrived now is
  //   placed at now, with silence before it (or, when it came too late for its place, where
  //   silence went meanwhile, it is cut to the newest frames that fit);
  // - sound that comes in earlier than its place (a device clock that runs fast) first takes
  //   the place of the silence put in before it, if it is still queued, and beyond a frame has
  //   its oldest values dropped;
  // - sound that stays more than a frame behind its time for a whole second (a device clock
  //   that runs slow, a little sound lost) gets that much silence before it.
  void line_up(int64_t position, int64_t now);

  const std::deque<int16_t>& queued() const { return samples_; }

  // The device has handed sound over since the track last took silence for the lack of it.
  bool delivering() const { return !ran_dry_ && !failed_; }

  // Moves up to `count` values from the front of the queue to `out`; answers how many.
  size_t take(int16_t* out, size_t count);

 private:
  void drop_front(size_t values);

  std::unique_ptr<platform::LoopbackSound> sound_;
  std::deque<int16_t> samples_;
  bool failed_ = false;
  bool ran_dry_ = true;    // the track took silence since the last sound came
  size_t arrived_ = 0;     // values polled since the last line-up, at the back of the queue
  int64_t put_in_ = 0;     // sound frames of silence at the front, put in by a line-up
  int64_t lag_since_ = 0;  // when the present lag window began, on the time line
  int64_t least_lag_ = 0;  // the least lag seen in it
};

// Sound frames in one chunk: 20 ms for the WebM writer, one video frame period for MP4.
constexpr int64_t sound_chunk_frames(bool webm) { return webm ? 960 : 1600; }

// Writes chunks until the sound track reaches the start of video frame `target`; what the
// queue lacks is silence. `position` counts the sound frames written so far. Without a
// capture it writes nothing.
void pump_audio(LoopbackAudio* audio, Writer& writer, bool webm, int64_t target, int64_t& position);

// Writes the chunks that end by sound frame `until`: the sound whose time has come, and no
// more, so that what is still on its way is not replaced by silence.
void pump_played_audio(LoopbackAudio* audio, Writer& writer, bool webm, int64_t until,
                       int64_t& position);
