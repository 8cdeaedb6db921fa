#include "recorder/native/mp4_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "media_fixtures.h"
#include "recorder/native/entry_guard.h"
#include "recorder/native/writer_choice.h"

namespace {

using media_test::code_of;
using media_test::range;
using media_test::TempDir;
using media_test::write_recording;

constexpr size_t kSoundChunk = 1'600;  // a thirtieth of a second of sound
constexpr uint32_t kRowPadding = 32;

// A tone sent to a writer as the recording loop sends it, a chunk once its time has come, for
// tests that hand over frames one at a time.
class Sound {
 public:
  explicit Sound(Writer& writer) : writer_(writer) {}
  // Sends the sound up to the start of frame `index`.
  void until(int64_t index) {
    for (; position_ * 30 < index * 48'000; position_ += kSoundChunk)
      writer_.audio(media_test::tone(position_, kSoundChunk), position_);
  }

 private:
  Writer& writer_;
  int64_t position_ = 0;
};

TEST(Mp4Arithmetic, VideoSamplesTileTheTimeLineIn100nsUnits) {
  struct Case {
    int64_t index, time, duration;
  };
  const Case cases[] = {{0, 0, 333'333},
                        {1, 333'333, 333'333},
                        {2, 666'666, 333'334},
                        {3, 1'000'000, 333'333},
                        {5, 1'666'666, 333'334}};  // after a gap: its own time, nothing repeated
  for (const auto& c : cases) {
    EXPECT_EQ(mp4::video_time(c.index), c.time) << c.index;
    EXPECT_EQ(mp4::video_duration(c.index), c.duration) << c.index;
  }
}

TEST(Mp4Arithmetic, SoundChunksOf1600FramesLastOneThirtieth) {
  EXPECT_EQ(mp4::audio_time(0), 0);
  EXPECT_EQ(mp4::audio_time(1'600), 333'333);
  EXPECT_EQ(mp4::audio_time(3'200), 666'666);
  EXPECT_EQ(mp4::audio_time(4'800), 1'000'000);
  EXPECT_EQ(mp4::audio_duration(1'600), 333'333);
}

struct Mp4Case {
  const char* name;
  bool sound;
};

class Mp4File : public testing::TestWithParam<Mp4Case> {};

TEST_P(Mp4File, HoldsH264AtItsFrameTimesAndAacWhenAskedFor) {
  const bool sound = GetParam().sound;
  TempDir dir;
  const auto path = dir.path() / "out.mp4";
  {
    auto writer = make_writer(dir.file("out.mp4").c_str(), 320, 240, false, sound);
    write_recording(*writer, 320, 240, range(90), sound ? kSoundChunk : 0, kRowPadding);
    writer->finish();
  }
  const auto probed = media_test::probe(path, true);
  ASSERT_TRUE(probed.is_object());
  EXPECT_EQ(probed["streams"].size(), sound ? 2u : 1u);
  const auto* video = media_test::stream_of(probed, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*video)["width"], 320);
  EXPECT_EQ((*video)["height"], 240);
  EXPECT_EQ((*video)["nb_read_frames"], "90");
  EXPECT_EQ((*video)["r_frame_rate"], "30/1");
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 3.0, 0.05);
  const auto times = media_test::packet_times(path, "video");
  ASSERT_EQ(times.size(), 90u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i / 30.0, 1e-4) << i;

  const auto* audio = media_test::stream_of(probed, "audio");
  ASSERT_EQ(audio != nullptr, sound);
  if (!sound) return;
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ((*audio)["sample_rate"], "48000");
  EXPECT_EQ((*audio)["channels"], 2);
  EXPECT_NEAR(std::stod((*audio)["duration"].get<std::string>()), 3.0, 0.05);
  EXPECT_GT(media_test::sound_rms(path), 2000.0);  // the tone's RMS is about 5,650
}

INSTANTIATE_TEST_SUITE_P(Writers, Mp4File,
                         testing::Values(Mp4Case{"VideoOnly", false}, Mp4Case{"WithSound", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp4FileTimes, SkippedIndicesKeepTheirOwnTimes) {
  // Frames skipped inside a fragment, and right after a fragment that was put out because its
  // first frame had waited half a second on the wall clock (as on a starved machine), before
  // anything after it was known; with sound, also after fragments the muxer cut by itself.
  struct Case {
    const char* name;
    bool sound;
    std::vector<int64_t> before_wait;  // no wait when empty
    std::vector<int64_t> after;
  };
  const Case cases[] = {
      {"inside a fragment", false, {}, {0, 1, 4, 5, 8}},
      {"after a fragment put out by the wall clock", false, {0}, {1, 4, 5, 8}},
      {"with sound, after a fragment put out by the wall clock", true, range(21), {21, 24, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "gaps.mp4";
    std::vector<int64_t> written;
    {
      Encoder writer(dir.file("gaps.mp4").c_str(), 64, 48, c.sound, false);
      Sound sound(writer);
      const auto sound_until = [&](int64_t index) {
        if (c.sound) sound.until(index);
      };
      const auto write = [&](int64_t index) {
        sound_until(index);
        const auto frame = media_test::moving_frame(64, 48, 64 * 4, index);
        writer.video(frame.data(), 64 * 4, 64, 48, index);
        written.push_back(index);
      };
      for (const int64_t index : c.before_wait) write(index);
      if (!c.before_wait.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(600));
      for (const int64_t index : c.after) write(index);
      sound_until(written.back() + 1);
      writer.finish();
    }
    const auto times = media_test::packet_times(path, "video");
    ASSERT_EQ(times.size(), written.size());
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], static_cast<double>(written[i]) / 30.0, 1e-4) << "frame " << written[i];
    }
  }
}

TEST(Mp4FileTimes, DeletedWithoutFinishKeepsEveryFrameThatReachedTheMuxer) {
  struct Case {
    int frames;
    bool sound;
  };
  // 12 frames end before the first fragment is cut; 30 after it.
  for (const Case c : {Case{12, false}, Case{12, true}, Case{30, true}}) {
    SCOPED_TRACE(std::to_string(c.frames) + (c.sound ? " with sound" : " without sound"));
    TempDir dir;
    const auto path = dir.path() / "partial.mp4";
    {
      Encoder writer(dir.file("partial.mp4").c_str(), 64, 48, c.sound, false);
      write_recording(writer, 64, 48, range(c.frames), c.sound ? kSoundChunk : 0, kRowPadding);
    }
    // Unfinished (no index), yet it plays.
    const auto probed = media_test::probe(path, true);
    ASSERT_TRUE(probed.is_object());
    const auto* video = media_test::stream_of(probed, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(verify_media_file(dir.file("partial.mp4").c_str()), hresult::S_OK);
  }
}

TEST(Mp4FileTimes, FramesThatComeSlowlyReachTheFileWithinAboutHalfASecond) {
  // Frames a thirtieth of a second apart on the file's time line but 400 ms apart on the wall
  // clock, as when capture or encoding is starved: by time on the line they would all wait in one
  // open fragment, and a crash would lose all of them.
  TempDir dir;
  const auto path = dir.path() / "slow.mp4";
  Encoder writer(dir.file("slow.mp4").c_str(), 64, 48, true, false);
  Sound sound(writer);
  constexpr int kFrames = 10;
  for (int64_t index = 0; index < kFrames; ++index) {
    sound.until(index);
    const auto frame = media_test::moving_frame(64, 48, 64 * 4, index);
    writer.video(frame.data(), 64 * 4, 64, 48, index);
    sound.until(index + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // The first half were written 2 s or more ago.
  EXPECT_GE(media_test::decoded_times(path, "video").size(), size_t{kFrames / 2});
  writer.finish();
  EXPECT_EQ(media_test::decoded_times(path, "video").size(), size_t{kFrames});
}

TEST(Mp4Writer, RejectsBadArgumentsBeforeReadingPixels) {
  TempDir dir;
  const auto path = dir.file("bad.mp4");
  const std::u16string unpaired = {u'a', char16_t(0xDC00), u'.', u'm', u'p', u'4'};
  const auto missing = dir.file("missing/out.mp4");
  struct Case {
    const char* name;
    std::function<void()> body;
    int32_t code;
  };
  const Case constructors[] = {
      {"odd height", [&] { Encoder(path.c_str(), 64, 47, false, false); }, hresult::E_INVALIDARG},
      {"zero width", [&] { Encoder(path.c_str(), 0, 48, false, false); }, hresult::E_INVALIDARG},
      {"null path", [&] { Encoder(nullptr, 64, 48, false, false); }, hresult::E_INVALIDARG},
      {"unpaired surrogate", [&] { Encoder(unpaired.c_str(), 64, 48, false, false); },
       hresult::E_INVALIDARG},
      {"missing folder", [&] { Encoder(missing.c_str(), 64, 48, true, false); },
       hresult_from_errno(ENOENT)},
  };
  for (const auto& c : constructors) EXPECT_EQ(code_of(c.body), c.code) << c.name;

  Encoder writer(path.c_str(), 64, 48, false, false);
  std::vector<uint8_t> short_rows(64 * 4 * 48 - 4 * 48);
  const Case frames[] = {
      {"stride below width x 4", [&] { writer.video(short_rows.data(), 64 * 4 - 4, 64, 48, 0); },
       hresult::E_INVALIDARG},
      {"other size", [&] { writer.video(short_rows.data(), 64 * 4, 64, 46, 0); },
       hresult::E_INVALIDARG},
      {"null pixels", [&] { writer.video(nullptr, 64 * 4, 64, 48, 0); }, hresult::E_INVALIDARG},
      {"sound without a sound stream", [&] { writer.audio(media_test::tone(0, 1'600), 0); },
       hresult::E_FAIL},
  };
  for (const auto& c : frames) EXPECT_EQ(code_of(c.body), c.code) << c.name;
}

TEST(Mp4Writer, TakesNothingAfterFinish) {
  TempDir dir;
  Encoder writer(dir.file("done.mp4").c_str(), 64, 48, true, false);
  write_recording(writer, 64, 48, range(3), kSoundChunk, kRowPadding);
  writer.finish();
  const auto frame = media_test::moving_frame(64, 48, 256, 3);
  EXPECT_LT(code_of([&] { writer.video(frame.data(), 256, 64, 48, 3); }), 0);
  EXPECT_LT(code_of([&] { writer.audio(media_test::tone(4800, 1'600), 4800); }), 0);
  EXPECT_LT(code_of([&] { writer.finish(); }), 0);
}

// The construction steps of an MP4 writer with sound, in order.
enum class Step { create, add_video, video_input, add_audio, audio_input, begin, none };

// A real muxer that fails at one step with a code of the test's choosing.
class FailingMp4Muxer final : public Mp4Muxer {
 public:
  FailingMp4Muxer(std::unique_ptr<Mp4Muxer> real, Step fail_at, int32_t code)
      : real_(std::move(real)), fail_at_(fail_at), code_(code) {}
  uint32_t add_stream(const MediaType& output) override {
    fail_if(output.major == MajorType::video ? Step::add_video : Step::add_audio);
    return real_->add_stream(output);
  }
  void set_input_type(uint32_t stream, const MediaType& input) override {
    fail_if(input.major == MajorType::video ? Step::video_input : Step::audio_input);
    real_->set_input_type(stream, input);
  }
  void begin_writing() override {
    fail_if(Step::begin);
    real_->begin_writing();
  }
  void write_sample(uint32_t stream, const MediaSample& sample) override {
    real_->write_sample(stream, sample);
  }
  void write_frame(uint32_t stream, const uint8_t* pixels, uint32_t stride, int64_t time,
                   int64_t duration) override {
    real_->write_frame(stream, pixels, stride, time, duration);
  }
  void finalize() override { real_->finalize(); }

 private:
  void fail_if(Step step) {
    if (step == fail_at_) throw hresult_error(code_);
  }
  std::unique_ptr<Mp4Muxer> real_;
  Step fail_at_;
  int32_t code_;
};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int32_t kHardwareError = static_cast<int32_t>(0x80001111);
constexpr int32_t kSoftwareError = static_cast<int32_t>(0x80002222);

// Fails the hardware attempt at `hardware_step` and the software one at `software_step`,
// and notes which attempts were made.
Mp4MuxerFactory failing_factory(Step hardware_step, Step software_step,
                                std::vector<bool>& attempts) {
  return [=, &attempts](const std::string& path, bool hardware) -> std::unique_ptr<Mp4Muxer> {
    attempts.push_back(hardware);
    const Step step = hardware ? hardware_step : software_step;
    const int32_t code = hardware ? kHardwareError : kSoftwareError;
    if (step == Step::create) throw hresult_error(code);
    return std::make_unique<FailingMp4Muxer>(create_mp4_muxer(path, false), step, code);
  };
}

TEST(WriterChoice, Mp4FallsBackToSoftwareAfterAHardwareFailureAtAnyStep) {
  const Step steps[] = {Step::create,    Step::add_video,   Step::video_input,
                        Step::add_audio, Step::audio_input, Step::begin};
  for (Step step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    TempDir dir;
    const auto path = dir.file("out.mp4");

    // The second attempt's error is the one reported.
    std::vector<bool> attempts;
    EXPECT_EQ(code_of([&] {
                make_writer(path.c_str(), 64, 48, false, true,
                            failing_factory(step, step, attempts));
              }),
              kSoftwareError);
    EXPECT_EQ(attempts, (std::vector<bool>{true, false}));

    // A software attempt that works gives a writer that writes a whole file on the same path.
    // Only that attempt touches the file: what was there stays until writing begins.
    attempts.clear();
    const auto file = dir.path() / "out.mp4";
    std::ofstream(file) << "an earlier file";
    bool untouched_at_fallback = false;
    const Mp4MuxerFactory hardware_fails = failing_factory(step, Step::none, attempts);
    auto writer =
        make_writer(path.c_str(), 64, 48, false, true, [&](const std::string& at, bool hardware) {
          if (!hardware) untouched_at_fallback = read_file(file) == "an earlier file";
          return hardware_fails(at, hardware);
        });
    EXPECT_EQ(attempts, (std::vector<bool>{true, false}));
    EXPECT_TRUE(untouched_at_fallback);
    write_recording(*writer, 64, 48, range(10), kSoundChunk, kRowPadding);
    writer->finish();
    writer.reset();
    EXPECT_EQ(verify_media_file(path.c_str()), hresult::S_OK);
  }
}

TEST(WriterChoice, OnlyEngineErrorsFallBackAndWebmNeverDoes) {
  TempDir dir;
  std::vector<bool> attempts;
  const Mp4MuxerFactory out_of_memory = [&](const std::string&,
                                            bool hardware) -> std::unique_ptr<Mp4Muxer> {
    attempts.push_back(hardware);
    throw std::bad_alloc();
  };
  EXPECT_EQ(
      code_of([&] { make_writer(dir.file("a.mp4").c_str(), 64, 48, false, false, out_of_memory); }),
      hresult::E_OUTOFMEMORY);
  EXPECT_EQ(attempts, std::vector<bool>{true});

  attempts.clear();
  EXPECT_EQ(code_of([&] {
              make_writer(dir.file("missing/a.webm").c_str(), 64, 48, true, true,
                          failing_factory(Step::none, Step::none, attempts));
            }),
            hresult::E_FAIL);
  EXPECT_TRUE(attempts.empty());
}

TEST(WriterChoice, HardwareEncodingWithoutARenderNodeFailsAndTheWriterFallsBack) {
  TempDir dir;
  const int32_t hardware =
      code_of([&] { Encoder(dir.file("hw.mp4").c_str(), 64, 48, false, true); });
  // A machine with a render node may encode in hardware; without one the attempt must fail
  // with "no device", never pretend to work.
  if (!std::filesystem::exists("/dev/dri")) {
    EXPECT_EQ(hardware, hresult_from_errno(ENODEV));
  }
  // Either way a recording gets its writer.
  EXPECT_EQ(code_of([&] { make_writer(dir.file("any.mp4").c_str(), 64, 48, false, false); }),
            hresult::S_OK);
}

}  // namespace
