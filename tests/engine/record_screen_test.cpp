// Whole recordings through the engine's C entry, on the test display and sound server, checked
// the way a user's player would see them: the file check, and ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixtures.h"
#include "platform/clock.h"
#include "recorder/native/engine.h"

namespace {

constexpr double kFrame = 1.0 / 30;
constexpr int64_t kSecond = 1'000'000'000;

struct FirstMonitor {
  std::u16string id;
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool found = false;
};

FirstMonitor first_monitor() {
  FirstMonitor m;
  enum_display_monitors(
      [](const char16_t* id, const char16_t*, int32_t left, int32_t top, int32_t width,
         int32_t height, uint8_t, void* user) {
        auto* m = static_cast<FirstMonitor*>(user);
        if (m->found) return;
        *m = {id, left, top, width, height, true};
      },
      &m);
  return m;
}

// Times the loop's turns. The time line starts when the first frame has been handed over: after
// the turn that took it began (its control poll) and before its progress call. The last frame's
// time comes from its turn, which began after its control poll and before its progress call.
struct Timing {
  platform::Clock& clock = platform::monotonic_clock();
  int64_t start = clock.now();
  int64_t last_turn = 0;
  int64_t first_frame_turn = -1;
  int64_t first_frame_written = -1;
  int64_t last_frame_turn = -1;
  int64_t last_frame_written = -1;
  int64_t frames_written = 0;
  bool audio_failed = false;
};

struct Case {
  const char* name;
  bool whole;
  bool webm;
  bool sound;
  bool cursor;
};

class RecordScreen : public ::testing::TestWithParam<Case> {};

TEST_P(RecordScreen, ThreeSecondsPlayBackAtThirtyFramesWithTheirSound) {
  const Case& c = GetParam();
  const FirstMonitor monitor = first_monitor();
  ASSERT_TRUE(monitor.found) << "needs $DISPLAY";
  media_test::TempDir dir;
  const std::u16string path = dir.file(std::string("recording") + (c.webm ? ".webm" : ".mp4"));
  const int32_t x = c.whole ? 0 : 100, y = c.whole ? 0 : 60;
  const int32_t width = c.whole ? monitor.width : 640, height = c.whole ? monitor.height : 360;

  Timing timing;
  int32_t interrupted = 0;
  const int32_t result = record_screen(
      monitor.id.c_str(), monitor.left, monitor.top, monitor.width, monitor.height, x, y, width,
      height, c.cursor, c.webm, c.sound, path.c_str(),
      [](void* context) -> int32_t {
        auto* t = static_cast<Timing*>(context);
        t->last_turn = t->clock.now();
        if (t->first_frame_written >= 0 && t->last_turn - t->first_frame_written >= 3 * kSecond) {
          return ControlStop;
        }
        // However slowly a busy machine starts the recording: the loop gives up by itself when no
        // frame comes, and this only keeps a loop that never ends from hanging the test.
        return t->last_turn - t->start >= 120 * kSecond ? ControlStop : ControlRun;
      },
      [](void* context, int64_t frames, uint8_t audio_failed) {
        auto* t = static_cast<Timing*>(context);
        const int64_t now = t->clock.now();
        if (t->first_frame_written < 0) {
          t->first_frame_turn = t->last_turn;
          t->first_frame_written = now;
        }
        t->last_frame_turn = t->last_turn;
        t->last_frame_written = now;
        t->frames_written = frames;
        t->audio_failed |= audio_failed != 0;
      },
      &timing, &interrupted);
  ASSERT_EQ(result, hresult::S_OK);
  EXPECT_EQ(interrupted, 0);
  EXPECT_FALSE(timing.audio_failed);
  EXPECT_EQ(verify_media_file(path.c_str()), hresult::S_OK);

  const auto file = dir.path() / (std::string("recording") + (c.webm ? ".webm" : ".mp4"));
  const auto probed = media_test::probe(file);
  ASSERT_FALSE(probed.is_null());
  const auto* video = media_test::stream_of(probed, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ((*video)["codec_name"], c.webm ? "vp8" : "h264");
  EXPECT_EQ((*video)["width"], width);
  EXPECT_EQ((*video)["height"], height);
  EXPECT_EQ((*video)["r_frame_rate"], "30/1");

  // The video ends with the last frame's period, which began at that frame's turn: within one
  // frame of the wall time since the time line started, however slow the machine was. That time
  // is known to lie between the shortest and the longest span the callbacks can see.
  const auto times = media_test::packet_times(file, "video");
  ASSERT_FALSE(times.empty());
  const double shortest =
      static_cast<double>(timing.last_frame_turn - timing.first_frame_written) / 1e9;
  const double longest =
      static_cast<double>(timing.last_frame_written - timing.first_frame_turn) / 1e9;
  const double duration = times.back() + kFrame;
  EXPECT_NEAR(duration, static_cast<double>(timing.frames_written) * kFrame, 0.002);
  EXPECT_GE(duration, shortest - 0.002);
  EXPECT_LE(duration, longest + kFrame + 0.002);
  EXPECT_GT(shortest, 2.0);  // about three seconds, minus what the last turns took

  const auto* audio = media_test::stream_of(probed, "audio");
  if (!c.sound) {
    EXPECT_EQ(audio, nullptr);
    return;
  }
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ((*audio)["codec_name"], c.webm ? "opus" : "aac");
  EXPECT_EQ((*audio)["sample_rate"], "48000");
  EXPECT_EQ((*audio)["channels"], 2);
  const auto sound_times = media_test::packet_times(file, "audio");
  ASSERT_FALSE(sound_times.empty());
  EXPECT_GE(sound_times.back() + 0.05, duration - kFrame);
}

INSTANTIATE_TEST_SUITE_P(Entries, RecordScreen,
                         ::testing::Values(Case{"WholeMp4SoundPointer", true, false, true, true},
                                           Case{"WholeWebmSound", true, true, true, false},
                                           Case{"RectMp4", false, false, false, false},
                                           Case{"RectWebmPointer", false, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped before any frame, at once or after a pause: both formats finish their file and answer
// "no data"; the WebM file opens in a player and holds nothing.
TEST(RecordScreenWithoutFrames, StopBeforeTheFirstFrameFinishesAnEmptyFile) {
  const FirstMonitor monitor = first_monitor();
  ASSERT_TRUE(monitor.found) << "needs $DISPLAY";
  struct Turns {
    int paused = 0;  // turns answered with a pause before the stop
    int turn = 0;
  };
  for (const bool webm : {false, true}) {
    for (const int paused : {0, 5}) {
      media_test::TempDir dir;
      const std::string name = webm ? "empty.webm" : "empty.mp4";
      Turns turns{paused};
      int32_t interrupted = 0;
      const int32_t result = record_screen(
          monitor.id.c_str(), monitor.left, monitor.top, monitor.width, monitor.height, 0, 0,
          monitor.width, monitor.height, false, webm, true, dir.file(name).c_str(),
          [](void* context) -> int32_t {
            auto* t = static_cast<Turns*>(context);
            return t->turn++ < t->paused ? ControlPause : ControlStop;
          },
          [](void*, int64_t, uint8_t) { ADD_FAILURE() << "a frame was written"; }, &turns,
          &interrupted);
      EXPECT_EQ(result, hresult::NO_DATA) << name << " after " << paused << " paused turns";
      EXPECT_EQ(interrupted, 0);
      if (!webm) continue;
      const auto probed = media_test::probe(dir.path() / name);
      ASSERT_TRUE(probed.is_object()) << "paused " << paused;
      EXPECT_EQ(std::stod(probed["format"].value("duration", "0")), 0.0);
      EXPECT_EQ(verify_media_file(dir.file(name).c_str()), hresult::MF_E_INVALID_FILE_FORMAT);
    }
  }
}

}  // namespace
