// The recording loop on the fake platform: an exact clock, a scripted screen and sound device,
// and a writer that keeps what it was handed.
#include "recorder/native/recording_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_sound.h"
#include "recorder/native/hresult_error.h"
#include "recording_writer.h"

namespace {

using platform::fake::FakeClock;
using platform::fake::FakeDisplay;
using platform::fake::FakeSoundDevice;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;

struct Progress {
  int64_t frames;
  bool audio_failed;
  int64_t time;
};

class RecordingLoop : public ::testing::Test {
 protected:
  RecordingLoop() {
    monitor_ = display_.add_monitor({0, "DISPLAY#ABC1234#0001", "Test", true, -640, 0, 64, 48});
    request_.device_id = u"DISPLAY#ABC1234#0001";
    request_.monitor_left = -640;
    request_.monitor_width = 64;
    request_.monitor_height = 48;
    request_.width = 64;
    request_.height = 48;
    request_.path = u"/tmp/unused.mp4";
    request_.control = [](void* self) { return static_cast<RecordingLoop*>(self)->on_control(); };
    request_.progress = [](void* self, int64_t frames, uint8_t failed) {
      auto* loop = static_cast<RecordingLoop*>(self);
      loop->progress_.push_back({frames, failed != 0, loop->clock_.now() - loop->start_});
    };
    request_.context = this;
    request_.interrupted = &interrupted_;
  }

  void expect_pause_continues_the_timeline();

  int32_t on_control() {
    const int32_t answer = control_ ? control_(clock_.now() - start_) : ControlRun;
    ++turns_;
    return answer;
  }

  // Stops once `frames` frames are written (and runs until then).
  void stop_after_frames(size_t frames) {
    control_ = [this, frames](int64_t) {
      return log_->frames.size() >= frames ? ControlStop : ControlRun;
    };
  }

  int32_t run() {
    start_ = clock_.now();
    RecordingPlatform platform{display_, clock_, [this](auto* out) { return sound_.open(out); }};
    if (script_)
      return run_recording(request_, platform, queued_writer_factory(log_, script_, clock_));
    return run_recording(request_, platform, recording_writer_factory(log_));
  }

  // Writes through a queue to an encoding thread from now on, as the real writers do.
  void queue_encoding(EncoderScript script = {}) {
    script_ = std::make_shared<EncoderScript>(std::move(script));
  }

  std::vector<int64_t> indices() const {
    std::vector<int64_t> all;
    for (const auto& f : log_->frames) all.push_back(f.index);
    return all;
  }

  FakeClock clock_;
  FakeDisplay display_;
  FakeSoundDevice sound_{clock_};
  platform::MonitorHandle monitor_ = 0;
  RecordingRequest request_;
  std::shared_ptr<WriterLog> log_ = std::make_shared<WriterLog>();
  std::shared_ptr<EncoderScript> script_;  // set: the writer encodes on a thread of its own
  std::function<int32_t(int64_t elapsed)> control_;
  std::vector<Progress> progress_;
  int32_t interrupted_ = 0;
  int64_t start_ = 0;
  int turns_ = 0;
};

TEST_F(RecordingLoop, StopInTheFirstTurnFinishesAnEmptyFile) {
  for (bool whole : {true, false}) {
    log_ = std::make_shared<WriterLog>();
    request_.x = whole ? 0 : 2;
    request_.width = whole ? 64 : 32;
    control_ = [](int64_t) { return ControlStop; };
    EXPECT_EQ(run(), hresult::NO_DATA);
    EXPECT_TRUE(log_->finished);
    EXPECT_TRUE(log_->frames.empty());
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(interrupted_, 0);
  }
}

TEST_F(RecordingLoop, UnknownControlAnswersRun) {
  for (int32_t odd : {3, -1}) {
    log_ = std::make_shared<WriterLog>();
    control_ = [&, odd](int64_t) { return log_->frames.size() >= 3 ? ControlStop : odd; };
    EXPECT_EQ(run(), hresult::S_OK);
    EXPECT_EQ(indices(), (std::vector<int64_t>{0, 1, 2}));
  }
}

TEST_F(RecordingLoop, MonitorMismatchBeforeStartCreatesNothing) {
  struct Case {
    const char* name;
    std::function<void(RecordingRequest&)> change;
  };
  const std::vector<Case> cases = {
      {"id differs in letter case", [](auto& r) { r.device_id = u"display#ABC1234#0001"; }},
      {"another id", [](auto& r) { r.device_id = u"DISPLAY#ABC1234#0002"; }},
      {"no id", [](auto& r) { r.device_id = nullptr; }},
      {"wider", [](auto& r) { r.monitor_width = 66; }},
      {"taller", [](auto& r) { r.monitor_height = 50; }},
      {"corner on no monitor", [](auto& r) { r.monitor_left = 0; }},
      {"corner inside but not the corner", [](auto& r) { r.monitor_left = -600; }},
  };
  for (const auto& c : cases) {
    const RecordingRequest original = request_;
    c.change(request_);
    request_.sound = true;
    interrupted_ = 7;
    EXPECT_EQ(run(), hresult::DEVICE_NOT_CONNECTED) << c.name;
    EXPECT_FALSE(log_->created) << c.name;
    EXPECT_EQ(display_.captures_opened() + display_.grabbers_opened(), 0) << c.name;
    EXPECT_EQ(sound_.opened(), 0) << c.name;
    EXPECT_EQ(interrupted_, 7) << c.name;
    request_ = original;
  }
}

TEST_F(RecordingLoop, FirstFrameDeadlineCountsOnlyUnpausedTime) {
  display_.set_frames(FakeDisplay::Frames::never);
  request_.sound = true;
  // Paused from 1 s to 3 s: the 5 s of waiting end at 7 s.
  control_ = [](int64_t t) {
    return t >= 1 * kSecond && t < 3 * kSecond ? ControlPause : ControlRun;
  };
  EXPECT_EQ(run(), hresult::WAIT_TIMEOUT);
  const int64_t elapsed = clock_.now() - start_;
  EXPECT_GT(elapsed, 7 * kSecond);
  EXPECT_LE(elapsed, 7 * kSecond + 3 * kMs);
  EXPECT_TRUE(log_->created);
  EXPECT_FALSE(log_->finished);
  EXPECT_TRUE(log_->destroyed);
  EXPECT_EQ(sound_.open_now(), 0);
  EXPECT_FALSE(display_.capture_alive());
  EXPECT_EQ(interrupted_, 0);
}

TEST_F(RecordingLoop, StopWhileWaitingForTheFirstFrameFinishesTheFile) {
  display_.set_frames(FakeDisplay::Frames::never);
  control_ = [](int64_t t) { return t >= 2 * kSecond ? ControlStop : ControlRun; };
  EXPECT_EQ(run(), hresult::NO_DATA);
  EXPECT_TRUE(log_->finished);
}

TEST_F(RecordingLoop, PauseContinuesTheTimelineWithoutItsSound) {
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "encoding thread" : "encoding in the loop");
    log_ = std::make_shared<WriterLog>();
    if (queued) queue_encoding();
    expect_pause_continues_the_timeline();
    if (queued) {
      EXPECT_EQ(script_->encoded, log_->order);
    }
  }
}

void RecordingLoop::expect_pause_continues_the_timeline() {
  request_.sound = true;
  request_.webm = true;
  int64_t paused_at = -1;
  control_ = [&](int64_t t) {
    if (log_->frames.size() == 30 && paused_at < 0) paused_at = t;
    if (paused_at >= 0 && t < paused_at + 10 * kSecond) return ControlPause;
    return log_->frames.size() >= 40 ? ControlStop : ControlRun;
  };
  EXPECT_EQ(run(), hresult::S_OK);
  std::vector<int64_t> expected;
  for (int64_t i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(indices(), expected);
  EXPECT_GE(clock_.now() - start_, 10 * kSecond);

  // The sound track follows the frames, gapless: 40 frames are 64,000 sound frames, reached
  // in 960-frame chunks, and the pause's ten seconds of sound are nowhere in it.
  ASSERT_FALSE(log_->chunks.empty());
  for (size_t i = 0; i < log_->chunks.size(); ++i) {
    EXPECT_EQ(log_->chunks[i].position, static_cast<int64_t>(i) * 960);
    EXPECT_EQ(log_->chunks[i].values, 960u * 2);
  }
  const int64_t end = log_->chunks.back().position + 960;
  EXPECT_GE(end, 40 * 1600);
  EXPECT_LT(end, 40 * 1600 + 960);
}

TEST_F(RecordingLoop, FirstFrameAfterResumeShowsTheScreenAsItIsNow) {
  display_.set_frames(FakeDisplay::Frames::on_change);
  display_.paint(1);
  bool painted = false;
  control_ = [&](int64_t t) {
    if (log_->frames.size() == 5 && t < 5 * kSecond) {
      if (!painted && t > 1 * kSecond) {
        display_.paint(2);  // changes while paused; its frame is discarded with the pause
        painted = true;
      }
      return ControlPause;
    }
    return log_->frames.size() >= 8 ? ControlStop : ControlRun;
  };
  EXPECT_EQ(run(), hresult::S_OK);
  ASSERT_EQ(log_->frames.size(), 8u);
  EXPECT_EQ(log_->frames[4].first_byte, 1);
  EXPECT_EQ(log_->frames[5].first_byte, 2);
  EXPECT_EQ(log_->frames[5].index, 5);
}

TEST_F(RecordingLoop, SlowTurnSkipsIndicesAndNeverQueues) {
  struct Case {
    int64_t slow_index;
    std::vector<int64_t> indices;
  };
  const Case cases[] = {
      {5, {0, 1, 2, 3, 4, 5, 8, 9}},
      // The time line starts when the first frame has been handed over: a slow first copy or
      // a cold writer costs the frames after it nothing.
      {0, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(c.slow_index);
      log_ = std::make_shared<WriterLog>();
      progress_.clear();
      request_.x = whole ? 0 : 2;
      request_.width = whole ? 64 : 32;
      // Frame times are truncated to whole nanoseconds and microseconds, so a turn of exactly
      // 100 ms would end a hair short of frame 8's time: the turn takes a millisecond more.
      log_->on_video = [this, &c](int64_t index) {
        if (index == c.slow_index) clock_.advance(101 * kMs);
      };
      stop_after_frames(8);
      EXPECT_EQ(run(), hresult::S_OK);
      EXPECT_EQ(indices(), c.indices);
      ASSERT_FALSE(progress_.empty());
      EXPECT_EQ(progress_.back().frames, c.indices.back() + 1);
    }
  }
}

std::vector<int64_t> indices_with(std::vector<int64_t> head, std::vector<int64_t> tail = {}) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<int64_t> up_to(int64_t end) {
  std::vector<int64_t> all;
  for (int64_t i = 0; i < end; ++i) all.push_back(i);
  return all;
}

// The writers encode on a thread of their own behind a few pictures: an encode that runs long is
// absorbed while a picture is free; once none is, the loop waits, and the frame after the wait
// carries the index of its own time, as after any slow turn.
TEST_F(RecordingLoop, SlowEncodeIsAbsorbedWhileAPictureIsFree) {
  struct Case {
    const char* name;
    int64_t slow_index, slow_for;
    std::vector<int64_t> indices;
  };
  const std::vector<Case> cases = {
      // Encoder start-up and the first encode: the file still starts 0, 1, 2, ...
      {"slow first frame", 0, 100 * kMs, up_to(12)},
      {"slow frame, done before the pool fills", 5, 120 * kMs, up_to(12)},
      // Frames 6 to 8 fill the pool; frame 9, taken at 300 ms, waits for the encode to end at
      // 566.7 ms, and the turn after it takes index 16.
      {"slow frame, longer than the pool holds", 5, 400 * kMs, indices_with(up_to(10), {16, 17})},
  };
  for (const auto& c : cases) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (whole ? ", whole" : ", rectangle"));
      log_ = std::make_shared<WriterLog>();
      progress_.clear();
      request_.x = whole ? 0 : 2;
      request_.width = whole ? 64 : 32;
      request_.sound = true;
      EncoderScript script;
      script.slow_index = c.slow_index;
      script.slow_for = c.slow_for;
      queue_encoding(script);
      control_ = [this](int64_t) { return progress_.size() >= 12 ? ControlStop : ControlRun; };
      EXPECT_EQ(run(), hresult::S_OK);
      EXPECT_EQ(indices(), c.indices);
      // Every frame and chunk reached the encoder, in the order the loop handed them over.
      EXPECT_TRUE(log_->finished);
      EXPECT_EQ(script_->encoded, log_->order);
    }
  }
}

TEST_F(RecordingLoop, EncoderFailureEndsTheRecordingWithItsCode) {
  constexpr int32_t kFailure = static_cast<int32_t>(0x8000ABCD);
  for (int64_t failing : {0, 3}) {
    SCOPED_TRACE(failing);
    log_ = std::make_shared<WriterLog>();
    request_.sound = true;
    EncoderScript script;
    script.failing_index = failing;
    script.failure = kFailure;
    queue_encoding(script);
    stop_after_frames(30);
    int32_t code = 0;
    try {
      run();
    } catch (const hresult_error& e) {
      code = e.code();
    }
    EXPECT_EQ(code, kFailure);
    EXPECT_FALSE(log_->finished);
    EXPECT_TRUE(log_->destroyed);
    EXPECT_EQ(sound_.open_now(), 0);
    // Nothing after the failed frame was encoded, and the loop stopped within a pool's length.
    for (int64_t encoded : script_->encoded) EXPECT_LT(encoded, failing);
    EXPECT_LE(log_->frames.size(), static_cast<size_t>(failing) + QueuedWriter::kPictures + 1);
  }
}

TEST_F(RecordingLoop, DeadSoundGoesOnAsSilenceAndIsReportedFromThenOn) {
  request_.sound = true;
  control_ = [&](int64_t t) {
    if (t >= 10 * kSecond && !sound_.dead()) sound_.die();
    return t >= 12 * kSecond ? ControlStop : ControlRun;
  };
  EXPECT_EQ(run(), hresult::S_OK);

  bool failed_seen = false;
  for (const Progress& p : progress_) {
    if (p.time < 10 * kSecond) {
      EXPECT_FALSE(p.audio_failed) << p.time;
    } else if (p.time > 10 * kSecond) {
      EXPECT_TRUE(p.audio_failed) << p.time;
    }
    failed_seen |= p.audio_failed;
  }
  EXPECT_TRUE(failed_seen);

  // Sound up to the failure, then the half second it had queued at most, then silence to the
  // end of the last frame.
  int64_t last_sound_end = 0;
  for (const WrittenChunk& c : log_->chunks) {
    if (c.nonzero > 0) last_sound_end = c.position + 1600;
  }
  EXPECT_GE(last_sound_end, 9 * 48'000);
  EXPECT_LE(last_sound_end, 10 * 48'000 + 24'000 + 1600);
  EXPECT_EQ(log_->chunks.back().nonzero, 0u);
  EXPECT_GE(log_->chunks.back().position + 1600, progress_.back().frames * 1600);
}

// The track ends with the sound played up to the end of the last frame: what the device handed
// over after the last frame's turn, while the loop slept until the stop, is on it, not silence,
// and so is what the track held back for late deliveries and what is still on its way from a
// device that hands its sound over 60 ms after playing it. On a busy machine that last turn can
// be long.
TEST_F(RecordingLoop, TrackEndsWithTheSoundPlayedUpToTheStop) {
  for (const int64_t latency : {int64_t{0}, 60 * kMs})
    for (const bool webm : {false, true}) {
      SCOPED_TRACE(webm ? "WebM" : "MP4");
      SCOPED_TRACE(latency);
      log_ = std::make_shared<WriterLog>();
      log_->keep_sound = true;
      request_.sound = true;
      request_.webm = webm;
      sound_.set_latency(latency);
      sound_.sleep_until(0);
      sound_.play([](int64_t) -> int16_t { return 1000; });
      control_ = [](int64_t t) { return t >= 1 * kSecond ? ControlStop : ControlRun; };
      ASSERT_EQ(run(), hresult::S_OK);

      const auto frames = static_cast<size_t>(progress_.back().frames);
      const std::vector<int16_t>& track = log_->sound;
      ASSERT_GE(track.size(), 2 * frames * 1600);
      // The last two frames' time: 3,200 sound frames before the end of the last frame.
      size_t silent = 0;
      for (size_t i = 2 * (frames - 2) * 1600; i < 2 * frames * 1600; ++i)
        silent += track[i] != 1000;
      EXPECT_EQ(silent, 0u) << "values of the last frames' time left silent";
    }
}

// Sound lands on the track where it was played: a click 2.02 s after the first frame starts
// 2.02 s into the track, whatever the chunk size, and lasts as long as it was played. When the
// device holds its sound back and then hands it over at once, a hold-up within the jitter
// allowance is kept whole, in its place; after a longer one the track has gone on with silence
// meanwhile, and the sound after it is not pushed later for the rest of the file. A device that
// slept and wakes up just before the click does not move it earlier either, nor does a loop held up
// so long that the queue kept only its newest half second.
TEST_F(RecordingLoop, SoundLandsWhereItWasPlayed) {
  struct Case {
    const char* name;
    bool webm;
    std::function<void(FakeSoundDevice&, int64_t t)> script;  // runs at every turn
    int64_t landing;  // where the click starts, in sound frames after the click's time
    int64_t click = 2020 * kMs;
  };
  const auto held = [](int64_t latency) {
    return [latency](FakeSoundDevice& d, int64_t t) {
      d.set_latency(t >= 1 * kSecond && t < 1 * kSecond + 100 * kMs ? latency : 0);
    };
  };
  const auto asleep = [](FakeSoundDevice& d, int64_t t) {
    d.sleep_until(d.clock().now() - t + 2005 * kMs);
  };
  const std::vector<Case> cases = {
      {"MP4", false, {}, 0},
      {"WebM", true, {}, 0},
      {"MP4, held up 20 ms", false, held(20 * kMs), 0},
      {"WebM, held up 90 ms", true, held(90 * kMs), 0},
      {"MP4, held up 120 ms", false, held(120 * kMs), 0},
      {"WebM, held up 120 ms", true, held(120 * kMs), 0},
      {"MP4, asleep until 2.005 s", false, asleep, 0},
      {"WebM, asleep until 2.005 s", true, asleep, 0},
      {"MP4, loop held up 2 s", false,
       [this, stalled = false](FakeSoundDevice&, int64_t t) mutable {
         if (t >= 1 * kSecond && !stalled) clock_.advance(2 * kSecond);
         stalled = stalled || t >= 1 * kSecond;
       },
       0, 2800 * kMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = std::make_shared<WriterLog>();
    log_->keep_sound = true;
    request_.sound = true;
    request_.webm = c.webm;
    const int64_t start = clock_.now();
    sound_.set_latency(0);
    sound_.sleep_until(0);
    sound_.play([start, click = c.click](int64_t time) -> int16_t {
      const int64_t since = time - start;
      return since >= click && since < click + 10 * kMs ? 8000 : 100;
    });
    control_ = [&](int64_t t) {
      if (c.script) c.script(sound_, t);
      return t >= 3500 * kMs ? ControlStop : ControlRun;
    };
    ASSERT_EQ(run(), hresult::S_OK);
    ASSERT_EQ(start_, start);  // the first frame came at once: the track starts at `start`

    const std::vector<int16_t>& track = log_->sound;
    const auto loud = [&](size_t frame) { return track[2 * frame] == 8000; };
    size_t first = 0;
    while (2 * first < track.size() && !loud(first)) ++first;
    ASSERT_LT(2 * first, track.size()) << "no click on the track";
    EXPECT_NEAR(static_cast<int64_t>(first) - c.click * 48 / kMs, c.landing, 2);
    size_t length = 0;
    while (2 * (first + length) < track.size() && loud(first + length)) ++length;
    EXPECT_NEAR(static_cast<int64_t>(length), 480, 1);
  }
}

// What a device plays in the tests below: the value of the n-th sound frame since `start` on
// its own clock, counting from 1 and starting again after 30,000, so that a track shows which
// frames it holds and in which order.
int16_t counted(int64_t start, int64_t time) {
  const int64_t n = ((time - start) * 48 + 500'000) / 1'000'000;
  return static_cast<int16_t>(1 + n % 30'000);
}

// The stretches of a track's left channel in which each value follows the one before it: a
// break is where values were left out or silence put in. Silence is in no stretch.
struct Stretch {
  int64_t at;  // sound frames into the track
  int64_t length;
  int16_t first;
};

std::vector<Stretch> counted_stretches(const std::vector<int16_t>& track) {
  std::vector<Stretch> found;
  for (size_t i = 0; 2 * i < track.size(); ++i) {
    const int16_t value = track[2 * i];
    if (value == 0) continue;
    const bool follows = !found.empty() && found.back().at + found.back().length == int64_t(i) &&
                         track[2 * i - 2] % 30'000 + 1 == value;
    if (follows) {
      ++found.back().length;
    } else {
      found.push_back({int64_t(i), 1, value});
    }
  }
  return found;
}

// A device that hands its sound over in bursts, held back by 10 to 90 ms and a different amount
// in every turn, around a clock that keeps step with the loop's: nothing is lost on the way, so
// the track holds every value from its first sound on, once and in order, placed where it was
// played and handed over, up to its end (what the device still held back at the stop came in
// before the track closed, but for the odd few ms of a last WebM chunk).
TEST_F(RecordingLoop, UnevenDeliveryKeepsEverySoundValueInOrder) {
  for (const bool webm : {false, true}) {
    SCOPED_TRACE(webm ? "WebM" : "MP4");
    log_ = std::make_shared<WriterLog>();
    log_->keep_sound = true;
    request_.sound = true;
    request_.webm = webm;
    const int64_t start = clock_.now();
    sound_.sleep_until(0);
    sound_.play([start](int64_t time) { return counted(start, time); });
    std::minstd_rand random(37);
    control_ = [&](int64_t t) {
      sound_.set_latency(std::uniform_int_distribution<int64_t>(10, 90)(random) * kMs);
      return t >= 10 * kSecond ? ControlStop : ControlRun;
    };
    ASSERT_EQ(run(), hresult::S_OK);

    const std::vector<int16_t>& track = log_->sound;
    const auto stretches = counted_stretches(track);
    ASSERT_EQ(stretches.size(), 1u)
        << "values left out or silence put in at " << (stretches.size() > 1 ? stretches[1].at : 0);
    const Stretch& all = stretches.front();
    // Placed after its time by what the device held back when the track began, 90 ms at most.
    const int64_t late = all.at - (all.first - 1);
    EXPECT_GE(late, 0);
    EXPECT_LE(late, 90 * 48);
    // Silence after it: what was held back at the stop, and the rest of the last frame.
    const auto frames = static_cast<int64_t>(track.size() / 2);
    EXPECT_LE(frames - (all.at + all.length), 20 * 48);
    EXPECT_GE(frames, progress_.back().frames * 1600);
  }
}

// A device whose clock runs 0.2 % fast or slow plays 60 ms more or less sound over 30 s than
// the clock gives time for. The track still follows the frames, and the sound stays where it
// was played, within a frame: the difference is taken out or filled with silence, in a few
// corrections of a frame or so each rather than in many small ones.
TEST_F(RecordingLoop, DriftingDeviceClockIsAbsorbedInFewCorrections) {
  for (const int64_t ppm : {2000, -2000}) {
    SCOPED_TRACE(ppm);
    log_ = std::make_shared<WriterLog>();
    log_->keep_sound = true;
    request_.sound = true;
    request_.webm = ppm < 0;
    const int64_t start = clock_.now();
    sound_.set_latency(10 * kMs);
    sound_.sleep_until(0);
    sound_.set_drift(ppm);
    sound_.play([start](int64_t time) { return counted(start, time); });
    control_ = [](int64_t t) { return t >= 30 * kSecond ? ControlStop : ControlRun; };
    ASSERT_EQ(run(), hresult::S_OK);
    sound_.set_drift(0);

    const std::vector<int16_t>& track = log_->sound;
    const auto frames = static_cast<int64_t>(track.size() / 2);
    EXPECT_GE(frames, progress_.back().frames * 1600);
    EXPECT_LT(frames, progress_.back().frames * 1600 + 1600);
    const auto stretches = counted_stretches(track);
    EXPECT_GE(stretches.size(), 2u) << "the drift was never corrected";
    EXPECT_LE(stretches.size(), 4u);
    for (size_t i = 0; i < stretches.size(); ++i) {
      // Each value sits where the device played it on the test's clock: the value tells the
      // device's frame, up to a multiple of 30,000.
      for (int64_t at : {stretches[i].at, stretches[i].at + stretches[i].length - 1}) {
        const int16_t value = track[2 * at];
        const double played = double(at) * (1e6 + double(ppm)) / 1e6;
        const double n = value - 1 + 30'000 * std::round((played - (value - 1)) / 30'000);
        const double misplaced = double(at) - n * 1e6 / (1e6 + double(ppm));
        EXPECT_GE(misplaced, -1600) << "stretch " << i << " at " << at;
        EXPECT_LE(misplaced, 1600 + 10 * 48) << "stretch " << i << " at " << at;
      }
    }
  }
}

TEST_F(RecordingLoop, ScreenChangesInterruptWithinAHealthCheck) {
  struct Case {
    const char* name;
    bool whole;
    std::function<void(FakeDisplay&, platform::MonitorHandle)> change;
  };
  const platform::MonitorDesc moved{0, "DISPLAY#ABC1234#0001", "Test", true, -1280, 0, 64, 48};
  const platform::MonitorDesc resized{0, "DISPLAY#ABC1234#0001", "Test", true, -640, 0, 32, 48};
  const platform::MonitorDesc other{0, "DISPLAY#ABC1234#0009", "Test", true, -640, 0, 64, 48};
  const std::vector<Case> cases = {
      {"locked desktop", true, [](auto& d, auto) { d.set_locked(true); }},
      {"locked desktop, rectangle", false, [](auto& d, auto) { d.set_locked(true); }},
      {"monitor removed", true, [](auto& d, auto m) { d.remove_monitor(m); }},
      {"monitor moved, rectangle", false, [&](auto& d, auto m) { d.change_monitor(m, moved); }},
      {"resolution changed", true, [&](auto& d, auto m) { d.change_monitor(m, resized); }},
      {"another device", true, [&](auto& d, auto m) { d.change_monitor(m, other); }},
  };
  for (const auto& c : cases) {
    FakeDisplay display;
    const auto monitor =
        display.add_monitor({0, "DISPLAY#ABC1234#0001", "Test", true, -640, 0, 64, 48});
    log_ = std::make_shared<WriterLog>();
    interrupted_ = 0;
    request_.x = c.whole ? 0 : 2;
    request_.width = c.whole ? 64 : 32;
    int64_t changed_at = -1;
    control_ = [&](int64_t t) {
      if (changed_at < 0 && t >= 1 * kSecond) {
        c.change(display, monitor);
        changed_at = t;
      }
      return ControlRun;
    };
    start_ = clock_.now();
    RecordingPlatform platform{display, clock_, [this](auto* out) { return sound_.open(out); }};
    EXPECT_EQ(run_recording(request_, platform, recording_writer_factory(log_)), hresult::S_OK)
        << c.name;
    EXPECT_EQ(interrupted_, 1) << c.name;
    EXPECT_TRUE(log_->finished) << c.name;
    EXPECT_LE(clock_.now() - start_, changed_at + 250 * kMs + 34 * kMs) << c.name;
  }
}

TEST(PumpAudio, WritesWholeChunksUpToTheTarget) {
  struct Case {
    bool webm;
    bool played;  // only the chunks that end by a sound frame; else up to a video frame
    int64_t target;
    std::vector<int64_t> positions;
  };
  const std::vector<Case> cases = {
      {true, false, 1, {0, 960}},  // 960 x 30 < 48,000 but 1,920 x 30 >= 48,000
      {false, false, 1, {0}},
      {false, false, 3, {0, 1600, 3200}},
      {true, false, 0, {}},
      {true, true, 1919, {0}},  // the second chunk would end at 1,920
      {true, true, 4800, {0, 960, 1920, 2880, 3840}},
      {false, true, 4800, {0, 1600, 3200}},
      {false, true, 0, {}},
      {false, true, -4800, {}},  // the track is held back further than the time line has gone
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<WriterLog>();
    RecordingWriter writer(log);
    FakeClock clock;
    FakeSoundDevice device(clock);
    LoopbackAudio audio([&](auto* out) { return device.open(out); });
    int64_t position = 0;
    (c.played ? pump_played_audio : pump_audio)(&audio, writer, c.webm, c.target, position);
    std::vector<int64_t> positions;
    for (const auto& chunk : log->chunks) positions.push_back(chunk.position);
    EXPECT_EQ(positions, c.positions) << c.webm << " " << c.played << " " << c.target;
  }
  auto log = std::make_shared<WriterLog>();
  RecordingWriter writer(log);
  int64_t position = 0;
  pump_audio(nullptr, writer, false, 10, position);
  pump_played_audio(nullptr, writer, false, 16'000, position);
  EXPECT_TRUE(log->chunks.empty());
}

TEST(LoopbackAudioQueue, KeepsTheNewestHalfSecond) {
  FakeClock clock;
  FakeSoundDevice device(clock);
  LoopbackAudio audio([&](auto* out) { return device.open(out); });
  for (int i = 0; i < 3; ++i) {
    clock.advance(10'000'000'000 / 48 + 1);  // 10,000 frames: 20,000 values
    audio.poll();
  }
  EXPECT_EQ(audio.queued().size(), LoopbackAudio::kMaxQueued);
  EXPECT_FALSE(audio.failed());

  device.set_open_failure(static_cast<int32_t>(0x88890004));
  try {
    LoopbackAudio refused([&](auto* out) { return device.open(out); });
    FAIL() << "a refused start must raise";
  } catch (const hresult_error& e) {
    EXPECT_EQ(e.code(), static_cast<int32_t>(0x88890004));
  }
}

}  // namespace
