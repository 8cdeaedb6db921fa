// Loopback sound against a real PulseAudio server with a null sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "child_process.h"
#include "media_fixtures.h"
#include "platform/loopback_sound.h"
#include "platform/media_runtime.h"
#include "private_server.h"
#include "recorder/native/engine.h"
#include "recorder/native/recording_loop.h"
#include "recorder/native/writer.h"
#include "recording_writer.h"
#include "sink_round.h"
#include "tone.h"

namespace {

constexpr int64_t kMs = 1'000'000;

// The server the test script started; a private one when the test runs on its own.
class SoundServer {
 public:
  SoundServer() {
    if (const char* shared = std::getenv("PULSE_SERVER"); shared && *shared) return;
    own_ = std::make_unique<PrivateServer>("start_pulseaudio");
    env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", own_->address());
  }

 private:
  std::unique_ptr<PrivateServer> own_;
  std::unique_ptr<ScopedEnv> env_;
};

TEST(SoundDevice, NameFitsExactlyOrFailsUntouched) {
  SoundServer server;
  const std::u16string name = u"Pelmora-Test-Speakers";
  char16_t buffer[4096];
  EXPECT_EQ(get_default_audio_device_name(buffer, 4096), hresult::S_OK);
  EXPECT_EQ(std::u16string(buffer), name);

  std::u16string exact(name.size() + 1, u'#');
  EXPECT_EQ(get_default_audio_device_name(exact.data(), static_cast<uint32_t>(exact.size())),
            hresult::S_OK);
  EXPECT_EQ(exact, name + u'\0');

  std::u16string short_by_one(name.size(), u'#');
  EXPECT_EQ(get_default_audio_device_name(short_by_one.data(), static_cast<uint32_t>(name.size())),
            hresult::E_FAIL);
  EXPECT_EQ(short_by_one, std::u16string(name.size(), u'#'));
  EXPECT_EQ(get_default_audio_device_name(nullptr, 0), hresult::E_FAIL);

  // Both work on a thread that already lives in a single-threaded apartment.
  platform::set_single_threaded_apartment(true);
  EXPECT_EQ(get_default_audio_device_name(buffer, 4096), hresult::S_OK);
  EXPECT_EQ(probe_loopback_audio(), hresult::S_OK);
  platform::set_single_threaded_apartment(false);
  EXPECT_EQ(platform::apartment_depth(), 0);
}

TEST(SoundDevice, WithoutAnOutputDeviceTheProbeFails) {
  PrivateServer server("start_pulseaudio");
  ScopedEnv env("PULSE_SERVER", server.address());
  ASSERT_EQ(run_program({"pactl", "unload-module", "module-null-sink"}), 0);
  EXPECT_LT(probe_loopback_audio(), 0);
  char16_t buffer[64];
  EXPECT_LT(get_default_audio_device_name(buffer, 64), 0);
}

// Waits until the player's stream has reached the server.
bool wait_for_playback() {
  for (int i = 0; i < 100; ++i) {
    if (run_program({"sh", "-c", "pactl list short sink-inputs | grep -q ."}) == 0) return true;
    usleep(50'000);
  }
  return false;
}

struct OpenCase {
  const char* name;
  bool playing;    // a player with pacat's default 2 s buffer plays a tone
  bool suspended;  // the sink is suspended
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class LoopbackOpen : public ::testing::TestWithParam<OpenCase> {};

// The capture opens at once whatever the sink does. A sink hands a capture that joins it its first
// packet only at its next round, and waiting for that would hold up the recording's first frame:
// opened right after a round, the capture is open while the sink still holds its sound back,
// whether a player with a 2 s buffer plays or nothing does. A sink that cannot play (suspended)
// does not fail it.
TEST_P(LoopbackOpen, OpensWithoutWaitingForSound) {
  const OpenCase& c = GetParam();
  PrivateServer server("start_pulseaudio");
  ASSERT_FALSE(server.address().empty());
  ScopedEnv env("PULSE_SERVER", server.address());
  media_test::TempDir dir;
  const std::string tone_path = (dir.path() / "tone.raw").string();
  write_tone(tone_path, 30);
  std::optional<BackgroundProgram> player;
  if (c.playing) {
    player.emplace(std::vector<std::string>{"pacat", "--raw", "--format=s16le", "--rate=48000",
                                            "--channels=2", "--device=pelmora_test", tone_path});
    ASSERT_TRUE(wait_for_playback());
    sleep(3);  // the sink settles at the player's latency
  }
  if (c.suspended) {
    ASSERT_EQ(run_program({"pactl", "suspend-sink", "pelmora_test", "1"}), 0);
  } else {
    ASSERT_TRUE(wait_for_sink_round());
  }

  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<platform::LoopbackSound> sound;
  ASSERT_EQ(platform::open_loopback_sound(&sound), 0);
  std::printf("[ measured ] %s: opened in %.1f ms\n", c.name,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count());
  uint32_t frames = 1;
  ASSERT_EQ(sound->next_packet_size(&frames), 0);
  EXPECT_EQ(frames, 0u) << "the capture was opened only once the device had sound for it";
}

INSTANTIATE_TEST_SUITE_P(Sinks, LoopbackOpen,
                         ::testing::Values(OpenCase{"Playing", true, false},
                                           OpenCase{"Idle", false, false},
                                           OpenCase{"SuspendedWhilePlaying", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ToneRun {
  std::shared_ptr<WriterLog> log = std::make_shared<WriterLog>();
  int64_t start = 0;
  int64_t unloaded_at_frame = -1;  // the index after the last frame before the unload
  int64_t unloaded_progress = 0;   // progress calls before the unload
  int64_t unloaded_at = 0;         // when the device was surely gone
  std::vector<bool> failed;        // audio failed, per progress call
};

TEST(LoopbackSound, CarriesTheToneAndGoesSilentWhenTheDeviceGoes) {
  PrivateServer server("start_pulseaudio");
  ASSERT_FALSE(server.address().empty());
  ScopedEnv env("PULSE_SERVER", server.address());
  char tone_path[] = "/tmp/pelmora-tone-XXXXXX";
  const int fd = mkstemp(tone_path);
  ASSERT_GE(fd, 0);
  close(fd);
  write_tone(tone_path, 20);
  BackgroundProgram player({"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                            "--device=pelmora_test", tone_path});
  ASSERT_TRUE(wait_for_playback());

  std::unique_ptr<platform::Display> display;
  ASSERT_GE(platform::open_display(&display), 0) << "needs $DISPLAY";
  const auto monitors = display->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto& m = monitors[0];
  const std::u16string id(m.id.begin(), m.id.end());

  ToneRun run;
  run.log->keep_sound = true;
  RecordingRequest request;
  request.device_id = id.c_str();
  request.monitor_left = m.left;
  request.monitor_top = m.top;
  request.monitor_width = m.width;
  request.monitor_height = m.height;
  request.width = request.height = 64;
  request.sound = true;
  request.path = u"/tmp/unused.mp4";
  request.context = &run;
  run.start = platform::monotonic_clock().now();
  // The device is taken away once the track has carried the tone for half a second, and the
  // recording goes on for another 1.5 s after it has gone; a tone that never arrives stops it
  // after a minute. The loop waits while the device is taken away, however long that takes.
  request.control = [](void* context) -> int32_t {
    auto* run = static_cast<ToneRun*>(context);
    const int64_t now = platform::monotonic_clock().now();
    const auto& sound = run->log->sound;
    if (run->unloaded_at_frame < 0 && sound.size() / 2 > 24'000 &&
        tone_share(sound, sound.size() / 2 - 24'000, 24'000) > 0.9) {
      run->unloaded_at_frame = run->log->frames.back().index + 1;
      run->unloaded_progress = static_cast<int64_t>(run->failed.size());
      run_program({"pactl", "unload-module", "module-null-sink"});
      run->unloaded_at = platform::monotonic_clock().now();
    }
    if (run->unloaded_at_frame >= 0) {
      return now - run->unloaded_at >= 1500 * kMs ? ControlStop : ControlRun;
    }
    return now - run->start >= 60'000 * kMs ? ControlStop : ControlRun;
  };
  request.progress = [](void* context, int64_t, uint8_t failed) {
    static_cast<ToneRun*>(context)->failed.push_back(failed != 0);
  };
  int32_t interrupted = 0;
  request.interrupted = &interrupted;
  RecordingPlatform platform{*display, platform::monotonic_clock(), platform::open_loopback_sound};
  // The real WebM writer makes the file; the log keeps what it was handed, for the callbacks.
  media_test::TempDir dir;
  const std::u16string path = dir.file("tone.webm");
  request.path = path.c_str();
  request.webm = true;
  const auto tee = [&run](const char16_t* file, uint32_t width, uint32_t height, bool webm,
                          bool sound) -> std::unique_ptr<Writer> {
    return std::make_unique<RecordingWriter>(run.log,
                                             make_writer(file, width, height, webm, sound));
  };
  ASSERT_EQ(run_recording(request, platform, tee), hresult::S_OK);
  std::remove(tone_path);

  // The tone reached the track while the device lived.
  const auto& sound = run.log->sound;
  ASSERT_GT(run.unloaded_at_frame, 0) << "the tone never reached the track";

  // The failure is reported from one frame on, and from then on with every frame.
  const auto first_failed = std::find(run.failed.begin(), run.failed.end(), true);
  ASSERT_NE(first_failed, run.failed.end());
  EXPECT_GE(first_failed - run.failed.begin(), run.unloaded_progress);
  EXPECT_TRUE(std::all_of(first_failed, run.failed.end(), [](bool f) { return f; }));

  // After what was queued, silence, up to the end of the last frame. The device went while the
  // loop waited for the unload; the first frame after it is taken once the device has gone, and
  // the sound played before that lands up to that frame's time.
  ASSERT_GT(run.log->frames.size(), static_cast<size_t>(run.unloaded_progress));
  const int64_t gone_at_frame = run.log->frames[static_cast<size_t>(run.unloaded_progress)].index;
  const size_t silent_from = static_cast<size_t>(gone_at_frame + 30) * 1600;
  ASSERT_GT(sound.size() / 2, silent_from);
  EXPECT_TRUE(std::all_of(sound.begin() + static_cast<ptrdiff_t>(2 * silent_from), sound.end(),
                          [](int16_t s) { return s == 0; }));
  EXPECT_GE(static_cast<int64_t>(sound.size() / 2), run.log->frames.back().index * 1600 + 1600);

  // The file's sound track, decoded: the tone before the device went, silence at the end.
  const auto decoded =
      media_test::run({"ffmpeg", "-v", "error", "-i", (dir.path() / "tone.webm").string(), "-f",
                       "s16le", "-ac", "2", "-ar", "48000", "-"});
  ASSERT_EQ(decoded.status, 0);
  std::vector<int16_t> track(decoded.out.size() / 2);
  std::memcpy(track.data(), decoded.out.data(), track.size() * 2);
  const size_t unloaded = static_cast<size_t>(run.unloaded_at_frame) * 1600;
  const double share = tone_share(track, unloaded - 21'600, 19'200);
  EXPECT_GT(share, 0.8);
  ASSERT_GT(track.size() / 2, silent_from);
  double tail = 0;
  for (size_t i = 2 * silent_from; i < track.size(); ++i)
    tail += static_cast<double>(track[i]) * track[i];
  EXPECT_LT(std::sqrt(tail / static_cast<double>(track.size() - 2 * silent_from)), 30.0);
}

}  // namespace
