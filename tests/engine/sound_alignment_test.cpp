// Sound and picture of real recordings line up: the recording starts at once whatever the
// sound device does, what a player is already playing is in the file from the moment the device
// hands it over, and a click played at the moment the screen flashes lands beside the flash. Each
// test runs its own X server and sound server.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "media_fixtures.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/loopback_sound.h"
#include "private_server.h"
#include "recorder/native/engine.h"
#include "recorder/native/recording_loop.h"
#include "recorder/native/writer.h"
#include "sink_round.h"
#include "tone.h"

// Xlib's macros would clash with the test framework's names: it comes last.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kMs = 1'000'000;

// A small X server and a sound server with a null sink, both this test's own, with DISPLAY and
// PULSE_SERVER pointed at them. `screen` is a full-screen window of ours, black until flashed;
// it also keeps the X server from resetting between the engine's connections.
class Desk {
 public:
  Desk() {
    if (x_.address().empty() || pulse_.address().empty()) return;
    display_env_.emplace("DISPLAY", x_.address());
    pulse_env_.emplace("PULSE_SERVER", pulse_.address());
    screen_ = XOpenDisplay(x_.address().c_str());
    if (!screen_) return;
    const int s = DefaultScreen(screen_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(screen_, s);
    window_ = XCreateWindow(
        screen_, RootWindow(screen_, s), 0, 0, static_cast<unsigned>(DisplayWidth(screen_, s)),
        static_cast<unsigned>(DisplayHeight(screen_, s)), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(screen_, window_);
    XSync(screen_, False);
  }
  ~Desk() {
    if (screen_) XCloseDisplay(screen_);
  }

  bool up() const { return screen_ != nullptr; }

  // Paints the whole screen white or black and waits until the server has done it.
  void paint(bool white) {
    const int s = DefaultScreen(screen_);
    XSetWindowBackground(screen_, window_, white ? WhitePixel(screen_, s) : BlackPixel(screen_, s));
    XClearWindow(screen_, window_);
    XSync(screen_, False);
  }

 private:
  PrivateServer x_{"start_xvfb 320x240x24"};
  PrivateServer pulse_{"start_pulseaudio"};
  std::optional<ScopedEnv> display_env_;
  std::optional<ScopedEnv> pulse_env_;
  ::Display* screen_ = nullptr;
  Window window_ = 0;
};

// Waits until a player's stream has reached the sound server.
bool wait_for_playback() {
  for (int i = 0; i < 100; ++i) {
    if (run_program({"sh", "-c", "pactl list short sink-inputs | grep -q ."}) == 0) return true;
    usleep(50'000);
  }
  return false;
}

struct Monitor {
  std::u16string id;
  int32_t left = 0, top = 0, width = 0, height = 0;
};

std::optional<Monitor> first_monitor() {
  std::optional<Monitor> found;
  enum_display_monitors(
      [](const char16_t* id, const char16_t*, int32_t left, int32_t top, int32_t width,
         int32_t height, uint8_t, void* user) {
        auto* m = static_cast<std::optional<Monitor>*>(user);
        if (!*m) *m = Monitor{id, left, top, width, height};
      },
      &found);
  return found;
}

// What the recording loop's callbacks see: when the call was made and the first frame had been
// handed over (its progress call), where the time line starts at the latest, and when to stop
// (`stop`, from the first frame on).
struct Session {
  std::function<bool(int64_t since_first_frame)> stop;
  int64_t called = 0;
  int64_t first_frame = -1;
  // A frame's index is the whole frame periods from the start of the time line to its turn, and
  // its progress call follows the turn: each call bounds that start from above, and the punctual
  // turns bound it closely, however late the others came.
  int64_t time_line_start = std::numeric_limits<int64_t>::max();
  std::vector<int64_t> progress_calls;  // when each frame had been handed over
  int64_t started = platform::monotonic_clock().now();

  // The longest time between two frames handed over from `from` to `to`, on the clock.
  int64_t longest_gap(int64_t from, int64_t to) const {
    int64_t longest = 0;
    for (size_t i = 1; i < progress_calls.size(); ++i) {
      if (progress_calls[i] < from || progress_calls[i - 1] > to) continue;
      longest = std::max(longest, progress_calls[i] - progress_calls[i - 1]);
    }
    return longest;
  }
};

// Records the whole screen through the engine's entry until `stop` says so (two minutes at most,
// which only keeps a loop that never ends from hanging the test).
int32_t record(const std::u16string& path, bool webm, Session& session) {
  const auto monitor = first_monitor();
  if (!monitor) return -1;
  int32_t interrupted = 0;
  session.called = platform::monotonic_clock().now();
  return record_screen(
      monitor->id.c_str(), monitor->left, monitor->top, monitor->width, monitor->height, 0, 0,
      monitor->width, monitor->height, false, webm, true, path.c_str(),
      [](void* context) -> int32_t {
        auto* s = static_cast<Session*>(context);
        const int64_t now = platform::monotonic_clock().now();
        const bool stop = now - s->started > 120'000 * kMs ||
                          (s->first_frame >= 0 && s->stop(now - s->first_frame));
        return stop ? ControlStop : ControlRun;
      },
      [](void* context, int64_t frames, uint8_t) {
        auto* s = static_cast<Session*>(context);
        const int64_t now = platform::monotonic_clock().now();
        if (s->first_frame < 0) s->first_frame = now;
        s->progress_calls.push_back(now);
        s->time_line_start = std::min(s->time_line_start, now - (frames - 1) * 1'000'000'000 / 30);
      },
      &session, &interrupted);
}

// The file's sound decoded to 16-bit stereo at 48 kHz, and where it starts on the file's
// timeline relative to the first video frame, as a player places them.
struct Track {
  std::vector<int16_t> samples;
  double offset = 0;  // seconds from the first video frame to the first decoded sample

  // Seconds from the first video frame to the first 5 ms whose left channel is louder than
  // `rms`; nullopt when none is.
  std::optional<double> first_sound(double rms) const {
    constexpr size_t kWindow = 240;
    for (size_t start = 0; 2 * (start + kWindow) <= samples.size(); start += kWindow / 4) {
      double sum = 0;
      for (size_t i = start; i < start + kWindow; ++i)
        sum += double(samples[2 * i]) * samples[2 * i];
      if (std::sqrt(sum / kWindow) > rms) return offset + double(start) / 48'000;
    }
    return std::nullopt;
  }
};

// The time of the first decoded frame of a stream ("a:0", "v:0"). A decoder drops the sound
// codec's lead-in and moves that time on, which the stream's own start time does not say.
double first_decoded(const std::filesystem::path& file, const std::string& stream) {
  const auto result =
      media_test::run({"ffprobe", "-v", "error", "-select_streams", stream, "-read_intervals",
                       "%+#1", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file.string()});
  return std::atof(result.out.c_str());
}

Track decode_track(const std::filesystem::path& file) {
  Track track;
  track.offset = first_decoded(file, "a:0") - first_decoded(file, "v:0");
  const auto decoded = media_test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map",
                                        "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "48000", "-"});
  track.samples.resize(decoded.out.size() / 2);
  std::memcpy(track.samples.data(), decoded.out.data(), track.samples.size() * 2);
  return track;
}

struct Format {
  const char* name;
  bool webm;
  const char* extension;
};
void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

// ---------------------------------------------------------------------------------------------

// What a second capture of the sink, opened beside the recording's, hears: when the first 10 ms
// with the tone arrived, on the monotonic clock. Both captures join the sink at the same round,
// so this is when the recording's capture is handed the tone too.
class Witness {
 public:
  Witness() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    const uint32_t unset = static_cast<uint32_t>(-1);
    const pa_buffer_attr attr{unset, unset, unset, unset, kBlock * 4};
    stream_ = pa_simple_new(nullptr, "witness", PA_STREAM_RECORD, "pelmora_test.monitor", "witness",
                            &spec, nullptr, &attr, nullptr);
    if (stream_) thread_ = std::thread([this] { listen(); });
  }
  ~Witness() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  bool up() const { return stream_ != nullptr; }
  // When the first block with the tone had arrived; -1 while none has.
  int64_t heard_at() const { return heard_at_; }
  // The share of blocks with the tone among those that arrived from `from` to `to`, 0 when none
  // did.
  double loud_share(int64_t from, int64_t to) const {
    std::lock_guard lock(mutex_);
    int all = 0, loud = 0;
    for (const auto& [at, is_loud] : blocks_) {
      if (at < from || at >= to) continue;
      ++all;
      loud += is_loud;
    }
    return all ? double(loud) / all : 0;
  }
  // Seconds of sound in one block.
  static constexpr double kBlockSeconds = 0.010;

 private:
  static constexpr uint32_t kBlock = 480;
  void listen() {
    std::vector<int16_t> block(kBlock * 2);
    int error = 0;
    while (!done_) {
      if (pa_simple_read(stream_, block.data(), block.size() * 2, &error) < 0) return;
      const int64_t now = platform::monotonic_clock().now();
      double sum = 0;
      for (size_t i = 0; i < kBlock; ++i) sum += double(block[2 * i]) * block[2 * i];
      const bool loud = std::sqrt(sum / kBlock) > 2000;
      if (loud && heard_at_ < 0) heard_at_ = now;
      std::lock_guard lock(mutex_);
      blocks_.emplace_back(now, loud);
    }
  }
  pa_simple* stream_ = nullptr;
  std::atomic<int64_t> heard_at_{-1};
  mutable std::mutex mutex_;
  std::vector<std::pair<int64_t, bool>> blocks_;  // when each block arrived, and if it was loud
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Plays a 30 s tone into the test sink; `latency` is pacat's option, none for its default 2 s
// buffer. The sink renders that far ahead once it has settled.
std::unique_ptr<BackgroundProgram> play_tone(const media_test::TempDir& dir,
                                             const std::vector<std::string>& latency) {
  const std::string tone_path = (dir.path() / "tone.raw").string();
  write_tone(tone_path, 30);
  std::vector<std::string> player = {"pacat",        "--raw",        "--format=s16le",
                                     "--rate=48000", "--channels=2", "--device=pelmora_test"};
  player.insert(player.end(), latency.begin(), latency.end());
  player.push_back(tone_path);
  auto playing = std::make_unique<BackgroundProgram>(player);
  if (!wait_for_playback()) return nullptr;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return playing;
}

struct StartCase {
  const char* name;
  bool playing;  // a player with pacat's default 2 s buffer plays a tone
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

// The recording's own capture of the sink, noting in which turn of the loop the device first
// handed it a packet: the capture comes through the real opener, unchanged.
struct StartSteps {
  int64_t called = 0;
  int64_t first_poll = -1;
  int64_t first_frame = -1;
  int64_t sound_came = -1;
  int frames = 0;
  int frames_before_sound = -1;  // frames written when the device handed over its first packet
};

class NotedSound final : public platform::LoopbackSound {
 public:
  NotedSound(std::unique_ptr<platform::LoopbackSound> inner, StartSteps& steps)
      : inner_(std::move(inner)), steps_(steps) {}
  int32_t next_packet_size(uint32_t* frames) override {
    const int32_t result = inner_->next_packet_size(frames);
    if (result >= 0 && *frames > 0 && steps_.frames_before_sound < 0) {
      steps_.frames_before_sound = steps_.frames;
      steps_.sound_came = platform::monotonic_clock().now();
    }
    return result;
  }
  int32_t get_packet(platform::SoundPacket* packet) override { return inner_->get_packet(packet); }
  int32_t release_packet(uint32_t frames) override { return inner_->release_packet(frames); }

 private:
  std::unique_ptr<platform::LoopbackSound> inner_;
  StartSteps& steps_;
};

class StartAtOnce : public ::testing::TestWithParam<StartCase> {};

// A sink hands a capture that joins it its first packet only at its next round. Started right
// after a round, the recording is polled and writes its first frame while the device still holds
// its sound back, whether a player with a long buffer plays or nothing does: neither the picture
// nor the session waits for sound. Once the sound has come, a stop ends the recording.
TEST_P(StartAtOnce, FirstFrameAndStopAreNotHeldUpBySound) {
  const StartCase& c = GetParam();
  Desk desk;
  ASSERT_TRUE(desk.up());
  media_test::TempDir dir;
  std::unique_ptr<BackgroundProgram> playing;
  if (c.playing) {
    playing = play_tone(dir, {});
    ASSERT_NE(playing, nullptr);
  }
  std::unique_ptr<platform::Display> display;
  ASSERT_GE(platform::open_display(&display), 0);
  const auto monitor = first_monitor();
  ASSERT_TRUE(monitor.has_value());

  StartSteps steps;
  RecordingRequest request;
  request.device_id = monitor->id.c_str();
  request.monitor_left = monitor->left;
  request.monitor_top = monitor->top;
  request.monitor_width = request.width = monitor->width;
  request.monitor_height = request.height = monitor->height;
  request.sound = true;
  const std::u16string path = dir.file("start.mp4");
  request.path = path.c_str();
  request.context = &steps;
  request.control = [](void* context) -> int32_t {
    auto* s = static_cast<StartSteps*>(context);
    const int64_t now = platform::monotonic_clock().now();
    if (s->first_poll < 0) s->first_poll = now;
    return s->sound_came >= 0 || now - s->called > 120'000 * kMs ? ControlStop : ControlRun;
  };
  request.progress = [](void* context, int64_t, uint8_t) {
    auto* s = static_cast<StartSteps*>(context);
    if (s->first_frame < 0) s->first_frame = platform::monotonic_clock().now();
    ++s->frames;
  };
  RecordingPlatform platform{*display, platform::monotonic_clock(),
                             [&steps](std::unique_ptr<platform::LoopbackSound>* out) {
                               std::unique_ptr<platform::LoopbackSound> sound;
                               const int32_t opened = platform::open_loopback_sound(&sound);
                               if (opened >= 0) {
                                 *out = std::make_unique<NotedSound>(std::move(sound), steps);
                               }
                               return opened;
                             }};
  ASSERT_TRUE(wait_for_sink_round());
  steps.called = platform::monotonic_clock().now();
  const int32_t result = run_recording(request, platform, make_writer);
  std::printf(
      "[ measured ] %s: first poll %.1f ms, first frame %.1f ms, first sound %.1f ms after the "
      "call; %d frames before it\n",
      c.name, double(steps.first_poll - steps.called) / kMs,
      double(steps.first_frame - steps.called) / kMs, double(steps.sound_came - steps.called) / kMs,
      steps.frames_before_sound);
  EXPECT_EQ(result, hresult::S_OK);
  ASSERT_GE(steps.sound_came, 0) << "the sink never handed its sound over";
  EXPECT_GE(steps.frames_before_sound, 1) << "the first frame waited for the device's first packet";
}

INSTANTIATE_TEST_SUITE_P(Sinks, StartAtOnce,
                         ::testing::Values(StartCase{"BufferedPlayerPlaying", true},
                                           StartCase{"NothingPlaying", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlayerCase {
  const char* name;
  Format format;
  std::vector<std::string> latency;  // pacat's latency option; none: its default 2 s buffer
};

void PrintTo(const PlayerCase& c, std::ostream* out) { *out << c.name; }

class SoundFromItsArrival : public ::testing::TestWithParam<PlayerCase> {};

// A tone that a player is already playing is in the file from where the device first hands it
// over: at once for a player with a short buffer; for one whose sink renders 2 s at a time, from
// the sink's next round, with silence before it (the recording starts right after a round, so
// that is almost 2 s in). Either way it lands where it was heard, and carries on to the end. Where
// a click lands within a frame is the flash test's to show.
TEST_P(SoundFromItsArrival, ToneStartsWhereTheDeviceHandsItOver) {
  const PlayerCase& c = GetParam();
  Desk desk;
  ASSERT_TRUE(desk.up());
  media_test::TempDir dir;
  const auto playing = play_tone(dir, c.latency);
  ASSERT_NE(playing, nullptr);

  const std::string name = std::string("tone.") + c.format.extension;
  Session session;
  session.stop = [](int64_t since_first_frame) { return since_first_frame >= 3000 * kMs; };
  if (c.latency.empty()) {
    ASSERT_TRUE(wait_for_sink_round());
  }
  Witness witness;
  ASSERT_TRUE(witness.up());
  ASSERT_EQ(record(dir.file(name), c.format.webm, session), hresult::S_OK);
  ASSERT_GE(witness.heard_at(), 0) << "the tone never reached the sink's monitor";

  const Track track = decode_track(dir.path() / name);
  const auto first = track.first_sound(2000);
  ASSERT_TRUE(first.has_value()) << "no sound in the file";
  // Where the witness heard the tone begin, on the file's time line. A tone heard before the first
  // frame starts with it.
  const double heard = std::max(
      0.0, double(witness.heard_at() - session.time_line_start) / 1e9 - Witness::kBlockSeconds);
  std::printf(
      "[ measured ] %s: first frame %.1f ms after the call; sound starts %.3f s after it, heard "
      "from %.3f s\n",
      c.name, double(session.first_frame - session.called) / kMs, *first, heard);
  // The file has the tone from where the witness heard it, within a frame. The witness is a thread
  // of a busy process too and can hear it late, a few frames and more; a track that kept no
  // silence for the round the sink held back would have the tone almost 2 s early.
  EXPECT_LE(*first, heard + 1.0 / 30);
  EXPECT_GE(*first, heard - 0.5);
  // The tone carries on to the end, as far as the sink played it: over the track's last half
  // second but its final 0.1 s, the file holds it about as often as the witness heard it then.
  // The sink now and then leaves a stretch out, more often when a busy machine holds up a player
  // with a short buffer; the witness hears that too, and the file cannot have what was not played.
  const size_t frames = track.samples.size() / 2;
  ASSERT_GT(frames, 24'000u);
  const auto clock_at = [&](size_t frame) {
    return session.time_line_start + int64_t((track.offset + double(frame) / 48'000) * 1e9);
  };
  const double played = witness.loud_share(clock_at(frames - 24'000), clock_at(frames - 4'800));
  const double kept = tone_share(track.samples, frames - 24'000, 19'200);
  std::printf(
      "[ measured ] at the end, the witness heard the tone in %.2f of its blocks, the "
      "file holds %.2f of it\n",
      played, kept);
  EXPECT_GT(kept, played - 0.2) << "the tone does not carry on to the end";
}

INSTANTIATE_TEST_SUITE_P(
    Players, SoundFromItsArrival,
    ::testing::Values(PlayerCase{"BufferedPlayerMp4", {"Mp4", false, "mp4"}, {}},
                      PlayerCase{"BufferedPlayerWebm", {"Webm", true, "webm"}, {}},
                      PlayerCase{
                          "LowLatencyPlayerMp4", {"Mp4", false, "mp4"}, {"--latency-msec=10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

// A player with a 10 ms buffer that plays silence and, when asked, a click while the screen
// turns white: after 0 to 30 ms more of silence, so that the flash does not keep step with the
// recording's turns, the screen is painted and the click written at once, to be heard at most
// one buffer later. The screen turns black again 300 ms later. A busy machine can hold the player
// up between the two: it notes when it began to paint and when the click had been handed over.
class ClickPlayer {
 public:
  explicit ClickPlayer(Desk& desk) : desk_(desk) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    const uint32_t unset = static_cast<uint32_t>(-1);
    const pa_buffer_attr attr{unset, 10 * 192, unset, unset, unset};
    stream_ = pa_simple_new(nullptr, "click player", PA_STREAM_PLAYBACK, "pelmora_test", "click",
                            &spec, nullptr, &attr, nullptr);
    if (stream_) thread_ = std::thread([this] { play(); });
  }
  ~ClickPlayer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }

  bool up() const { return stream_ != nullptr; }
  // Asks for one more click, unless one is still under way.
  void click() {
    if (asked_ == played_) ++asked_;
  }
  int played() const { return played_; }
  // When the screen had turned white for click `k`, on the monotonic clock.
  int64_t flashed_at(int k) const { return flashed_at_[static_cast<size_t>(k)]; }
  // How long the player took from the start of the paint to the click handed over, for click `k`;
  // handing it over waits for room in the buffer, up to kBuffer.
  int64_t held_up(int k) const { return held_up_[static_cast<size_t>(k)]; }
  static constexpr double kBuffer = 0.010;
  static constexpr int kMostClicks = 8;

 private:
  void play() {
    constexpr size_t kBlock = 240;  // 5 ms
    const std::vector<int16_t> silence(kBlock * 2, 0);
    std::vector<int16_t> click(kBlock * 2 * 2);
    for (size_t i = 0; i < click.size() / 2; ++i) {
      const auto v = static_cast<int16_t>((i / 12) % 2 ? 20000 : -20000);  // 2 kHz square
      click[2 * i] = click[2 * i + 1] = v;
    }
    int error = 0;
    std::minstd_rand random(std::random_device{}());
    while (!done_) {
      if (asked_ != played_ && played_ < kMostClicks) {
        for (int wait = std::uniform_int_distribution(0, 6)(random); wait > 0; --wait) {
          if (pa_simple_write(stream_, silence.data(), silence.size() * 2, &error) < 0) return;
        }
        const auto k = static_cast<size_t>(played_.load());
        const int64_t painting = platform::monotonic_clock().now();
        desk_.paint(true);
        flashed_at_[k] = platform::monotonic_clock().now();
        if (pa_simple_write(stream_, click.data(), click.size() * 2, &error) < 0) return;
        held_up_[k] = platform::monotonic_clock().now() - painting;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        desk_.paint(false);
        ++played_;
      }
      if (pa_simple_write(stream_, silence.data(), silence.size() * 2, &error) < 0) return;
    }
  }

  Desk& desk_;
  pa_simple* stream_ = nullptr;
  std::atomic<int> asked_{0}, played_{0};
  std::array<int64_t, kMostClicks> flashed_at_{};
  std::array<int64_t, kMostClicks> held_up_{};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The file's frames: presentation time and whether the frame is mostly white.
std::vector<std::pair<double, bool>> frame_brightness(const std::filesystem::path& file) {
  const auto result = media_test::run(
      {"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + file.string() + ",signalstats",
       "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
  std::vector<std::pair<double, bool>> frames;
  size_t start = 0;
  for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    double time = 0, brightness = 0;
    if (std::sscanf(result.out.c_str() + start, "%lf,%lf", &time, &brightness) == 2) {
      frames.emplace_back(time, brightness > 128);
    }
  }
  return frames;
}

// Where the screen turned white: the last dark frame before and the first white frame.
struct Flash {
  double last_dark;
  double first_white;
};

std::vector<Flash> flashes(const std::vector<std::pair<double, bool>>& frames) {
  std::vector<Flash> found;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].second && !frames[i - 1].second) {
      found.push_back({frames[i - 1].first - frames[0].first, frames[i].first - frames[0].first});
    }
  }
  return found;
}

// Seconds from the first video frame to every loud onset after at least 100 ms of quiet. A
// window turns loud with only its last few samples loud: the onset is the first sample at half
// the window's peak, not the window's start, which would place every click up to 5 ms early.
std::vector<double> clicks(const Track& track) {
  constexpr size_t kWindow = 240, kStep = 60;
  std::vector<double> found;
  size_t quiet = 0;
  for (size_t start = 0; 2 * (start + kWindow) <= track.samples.size(); start += kStep) {
    double sum = 0;
    for (size_t i = start; i < start + kWindow; ++i) {
      sum += double(track.samples[2 * i]) * track.samples[2 * i];
    }
    if (std::sqrt(sum / kWindow) > 5000) {
      if (quiet * kStep >= 4800) {
        int peak = 0;
        for (size_t i = start; i < start + kWindow; ++i) {
          peak = std::max(peak, std::abs(int(track.samples[2 * i])));
        }
        size_t onset = start;
        while (2 * std::abs(int(track.samples[2 * onset])) < peak) ++onset;
        found.push_back(track.offset + double(onset) / 48'000);
      }
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

class ClickAndFlash : public ::testing::TestWithParam<Format> {};

// A click heard at the moment the screen turns white lands on the sound track within one frame
// after that moment, and between the frame before the flash and the first white frame, within one
// frame. Where the flash lies on the file's time line is known from the clock and the frames'
// progress calls. A busy machine can hold the player up between paint and click beyond the
// click's own buffer: what the player measured of that widens both bounds. A loop held up so long
// that the flash falls in a gap between two frames widens the second by itself.
TEST_P(ClickAndFlash, ClickLandsBesideItsFrame) {
  constexpr int kEvents = 3;
  const Format& format = GetParam();
  Desk desk;
  ASSERT_TRUE(desk.up());
  ClickPlayer player(desk);
  ASSERT_TRUE(player.up());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  media_test::TempDir dir;
  const std::string name = std::string("click.") + format.extension;
  Session session;
  int64_t quiet_since = 0;
  int seen = 0;
  session.stop = [&](int64_t since_first_frame) {
    if (player.played() != seen) {
      seen = player.played();
      quiet_since = since_first_frame;
    }
    if (since_first_frame - quiet_since < 500 * kMs) return false;
    if (seen == kEvents) return true;
    player.click();
    return false;
  };
  ASSERT_EQ(record(dir.file(name), format.webm, session), hresult::S_OK);
  ASSERT_EQ(player.played(), kEvents) << "the recording ended early";

  const auto white = flashes(frame_brightness(dir.path() / name));
  const auto heard = clicks(decode_track(dir.path() / name));
  ASSERT_FALSE(white.empty());
  ASSERT_FALSE(heard.empty());
  const auto nearest = [](const auto& all, auto distance) {
    return *std::min_element(all.begin(), all.end(), [&](const auto& a, const auto& b) {
      return std::abs(distance(a)) < std::abs(distance(b));
    });
  };
  constexpr double kFrame = 1.0 / 30;
  constexpr double kSlack = 0.005;  // the track's own placement and the sink's rounding
  for (int k = 0; k < kEvents; ++k) {
    const double flash = double(player.flashed_at(k) - session.time_line_start) / 1e9;
    const double held_up = std::max(0.0, double(player.held_up(k)) / 1e9 - ClickPlayer::kBuffer);
    const double click = nearest(heard, [&](double c) { return c - flash; });
    const Flash shown = nearest(white, [&](const Flash& f) { return f.first_white - flash; });
    std::printf(
        "[ measured ] %s: flash at %.3f s, frames %.3f/%.3f s, click %.3f s: %+.3f s from the "
        "flash, %+.3f s from the white frame; player held up %.3f s more; longest turn %.3f s\n",
        format.name, flash, shown.last_dark, shown.first_white, click, click - flash,
        click - shown.first_white, held_up,
        double(session.longest_gap(player.flashed_at(k) - 100 * kMs,
                                   player.flashed_at(k) + 500 * kMs)) /
            1e9);
    EXPECT_GT(click - flash, -kSlack) << "click " << k;
    EXPECT_LT(click - flash, kFrame + held_up) << "click " << k;
    EXPECT_GT(click, shown.last_dark - kSlack) << "click " << k;
    EXPECT_LT(click, shown.first_white + kFrame + held_up) << "click " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ClickAndFlash,
                         ::testing::Values(Format{"Mp4", false, "mp4"},
                                           Format{"Webm", true, "webm"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
