#include "recording_loop.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "hresult_error.h"
#include "monitor_check.h"
#include "monitor_frames.h"
#include "region_grabber.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// The frame index that belongs to `elapsed` nanoseconds: whole microseconds, times 30, divided
// by a million, in integer arithmetic.
int64_t frame_index_at(int64_t elapsed) { return elapsed / 1000 * 30 / 1'000'000; }

int64_t frame_end(int64_t origin, int64_t index) { return origin + (index + 1) * kSecond / 30; }

// Sound frames (48,000 a second) in `elapsed` nanoseconds, and back.
int64_t sound_frames_in(int64_t elapsed) { return elapsed * 6 / 125'000; }
int64_t sound_duration(int64_t sound_frames) { return sound_frames * 125'000 / 6; }
constexpr int64_t kSoundFramesPerFrame = 48'000 / 30;

}  // namespace

int32_t run_recording(const RecordingRequest& r, RecordingPlatform& p,
                      const WriterFactory& make_writer) {
  check(r.control != nullptr && r.progress != nullptr, hresult::E_INVALIDARG);
  const std::u16string_view device_id = r.device_id ? r.device_id : u"";

  const platform::MonitorHandle monitor = p.display.monitor_at(r.monitor_left, r.monitor_top);
  const auto unchanged = [&] {
    return r.device_id != nullptr &&
           monitor_unchanged(p.display, monitor, device_id, r.monitor_left, r.monitor_top,
                             r.monitor_width, r.monitor_height);
  };
  if (!unchanged()) return hresult::DEVICE_NOT_CONNECTED;

  // Declared in creation order, so they are released in the reverse one on every way out:
  // the writer first (unfinished unless finish ran), then the sound, then the source.
  std::optional<MonitorFrames> frames;
  std::optional<RegionGrabber> grabber;
  if (r.x == 0 && r.y == 0 && r.width == r.monitor_width && r.height == r.monitor_height) {
    frames.emplace(p.display, monitor, r.width, r.height, r.cursor);
  } else {
    grabber.emplace(p.display, r.monitor_left + r.x, r.monitor_top + r.y, r.width, r.height);
  }
  std::optional<LoopbackAudio> audio;
  if (r.sound) audio.emplace(p.open_sound);
  LoopbackAudio* const sound = audio ? &*audio : nullptr;
  std::unique_ptr<Writer> writer = make_writer(r.path, static_cast<uint32_t>(r.width),
                                               static_cast<uint32_t>(r.height), r.webm, r.sound);
  check(writer != nullptr);
  if (frames) frames->start();

  const auto interrupt = [&] {
    if (r.interrupted) *r.interrupted = 1;
  };

  platform::Clock& clock = p.clock;
  const int64_t first = clock.now();
  int64_t origin = first;
  int64_t next_index = 0;
  int64_t deadline = first + kFirstFrameTimeout;
  int64_t next_health = first;
  bool paused = false;
  int64_t pause_start = first;
  int64_t sound_position = 0;
  // Brings what the device has handed over into line with the time line, before the track takes
  // from it; answers the present on the time line, in sound frames. Before the first frame there
  // is no time line yet.
  const auto line_up_sound = [&]() -> int64_t {
    if (!sound || next_index == 0) return 0;
    sound->poll();
    const int64_t present = sound_frames_in(clock.now() - origin);
    sound->line_up(sound_position, present);
    return present;
  };

  for (;;) {
    const int32_t command = r.control(r.context);
    if (command == ControlStop) break;
    const int64_t now = clock.now();

    if (now >= next_health) {
      const bool healthy =
          p.display.input_desktop_readable() && !(frames && frames->closed()) && unchanged();
      if (!healthy) {
        interrupt();
        break;
      }
      next_health = now + kHealthInterval;
    }

    if (sound) sound->poll();

    if (command == ControlPause) {
      if (!paused) {
        pause_start = now;
        // The last frame keeps the sound of its time, as far as it has come.
        line_up_sound();
        pump_audio(sound, *writer, r.webm, next_index, sound_position);
      }
      paused = true;
      if (sound) sound->clear();
      if (frames) frames->drain();
      clock.sleep_until(clock.now() + kPausedTurn);
      continue;
    }

    if (paused) {
      if (frames) frames->resume();
      paused = false;
      origin += now - pause_start;
      deadline += now - pause_start;
      if (sound) sound->clear();  // what this turn polled was played during the pause
    }

    if (frames && !frames->poll(r.width, r.height)) {
      interrupt();
      break;
    }

    if (grabber || frames->staged()) {
      const bool first = next_index == 0;
      const int64_t index = first ? 0 : std::max(next_index, frame_index_at(now - origin));
      next_index = index;
      // The track takes the sound played up to the jitter allowance before now: it follows the
      // frames that far behind, so that sound the device hands over late still finds its place
      // rather than silence.
      if (sound && !first) {
        const int64_t present = line_up_sound();
        pump_played_audio(sound, *writer, r.webm, present - LoopbackAudio::kJitterAllowance,
                          sound_position);
      }
      if (frames) {
        frames->deliver(*writer, r.width, r.height, index);
      } else {
        const uint8_t* pixels = grabber->grab(r.cursor);
        writer->video(pixels, static_cast<uint32_t>(r.width) * 4, static_cast<uint32_t>(r.width),
                      static_cast<uint32_t>(r.height), index);
      }
      if (first) {
        // The time line starts once the first frame is in the writer's hands: whatever made it
        // slow (the first copy of the screen, a cold encoder) must not cost the frames after it
        // their indices. The sound track starts there too: what the device played before it,
        // including what arrived while the first frame was taken, is dropped.
        origin = clock.now();
        if (sound) {
          sound->poll();
          sound->clear();
        }
      }
      next_index = index + 1;
      r.progress(r.context, index + 1, sound != nullptr && sound->failed());
      clock.sleep_until(frame_end(origin, index));
      continue;
    }

    if (now <= deadline) {
      clock.sleep_until(clock.now() + kWaitingTurn);
      continue;
    }
    // Never started: the writer goes unfinished, and so does the file.
    return hresult::WAIT_TIMEOUT;
  }

  if (frames) frames->close();
  // The last frame's sound, including what the device has handed over since the last turn's
  // poll and what the track held back for late deliveries, is written now. What the device
  // played by the end of the track's last chunk and still has on its way gets as long as the
  // jitter allowance to come, rather than ending the track with silence.
  line_up_sound();
  if (sound && next_index > 0) {
    const int64_t chunk = sound_chunk_frames(r.webm);
    const int64_t track_end = (next_index * kSoundFramesPerFrame + chunk - 1) / chunk * chunk;
    const int64_t give_up = clock.now() + sound_duration(LoopbackAudio::kJitterAllowance);
    while (sound->delivering() &&
           sound_position + static_cast<int64_t>(sound->queued().size() / 2) < track_end &&
           clock.now() < give_up) {
      clock.sleep_until(clock.now() + kWaitingTurn);
      line_up_sound();
    }
  }
  pump_audio(sound, *writer, r.webm, next_index, sound_position);
  writer->finish();
  return next_index > 0 ? hresult::S_OK : hresult::NO_DATA;
}
