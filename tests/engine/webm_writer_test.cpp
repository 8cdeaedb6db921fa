/*
 * Writes short recordings into temporary folders and reads them back, through ffprobe or by
 * walking the raw EBML bytes, to check tracks, times, cues and duration. The arithmetic behind
 * those numbers is tested first, without a file. Where a file is examined, its writer lives in an
 * inner scope, so it is destroyed before the reading starts. Refused calls are compared by the
 * HRESULT that code_of gives for them.
 */
#include "recorder/native/webm_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "recorder/native/engine.h"
#include "recorder/native/entry_guard.h"

namespace {

using media_test::code_of;
using media_test::range;
using media_test::TempDir;
using media_test::write_recording;

constexpr size_t kSoundChunk = 960;  // one Opus frame of 20 ms
constexpr uint32_t kRowPadding = 16;

TEST(WebMArithmetic, TargetBitRateIsClamped) {
  struct Case {
    uint32_t width, height, kbps;
  };
  // The cases fit 2.5 bits per pixel of the frame's area: 1920 x 1080 x 2.5 = 5,184,000 bit/s. 100
  // x 100 would give 25 kbps and is raised to 300; 3840 x 2160 would give 20,736 and is cut to
  // 10,000.
  const Case cases[] = {{1920, 1080, 5184}, {1280, 720, 2304}, {640, 480, 768},
                        {400, 300, 300},    {100, 100, 300},   {3840, 2160, 10000}};
  for (const auto& c : cases)
    EXPECT_EQ(webm::target_bitrate_kbps(c.width, c.height), c.kbps) << c.width << "x" << c.height;
}

TEST(WebMArithmetic, TimestampsDropTheFraction) {
  EXPECT_EQ(webm::video_timestamp_ns(0), 0);
  EXPECT_EQ(webm::video_timestamp_ns(1), 33'333'333);
  EXPECT_EQ(webm::video_timestamp_ns(2), 66'666'666);
  // Index 3 shows that each time is computed from the index itself: adding up three truncated
  // steps of 33,333,333 would give 99,999,999.
  EXPECT_EQ(webm::video_timestamp_ns(3), 100'000'000);
  EXPECT_EQ(webm::audio_timestamp_ns(0), 0);
  EXPECT_EQ(webm::audio_timestamp_ns(960), 20'000'000);
  EXPECT_EQ(webm::audio_timestamp_ns(1920), 40'000'000);
  // 312 samples at 48,000 per second last 6.5 ms.
  EXPECT_EQ(webm::codec_delay_ns(312), 6'500'000);
}

TEST(WebMArithmetic, SegmentDurationCountsThirtiethsUpToTheLastIndex) {
  EXPECT_DOUBLE_EQ(webm::segment_duration_ms(90), 3000.0);   // indices 0..89
  EXPECT_DOUBLE_EQ(webm::segment_duration_ms(150), 5000.0);  // last index 149 after gaps
  EXPECT_DOUBLE_EQ(webm::segment_duration_ms(0), 0.0);
}

TEST(WebMArithmetic, OpusHeadIsTheNineteenByteIdentificationHeader) {
  // Multi-byte fields are little-endian: after version 1 and 2 channels come the pre-skip 312 =
  // 0x0138 as 38 01 and the rate 48000 = 0xBB80 as 80 BB 00 00, then zero gain and mapping family
  // 0.
  const std::array<uint8_t, 19> expected = {'O',  'p',  'u',  's',  'H',  'e',  'a', 'd', 1, 2,
                                            0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0,   0,   0};
  EXPECT_EQ(webm::opus_head(312), expected);
}

TEST(WebMFile, VideoOnlyHoldsOneVp8TrackWithEveryFrameAtItsTime) {
  TempDir dir;
  const auto path = dir.path() / "video.webm";
  {
    WebM writer(dir.file("video.webm").c_str(), 320, 240, false);
    write_recording(writer, 320, 240, range(60), 0, kRowPadding);
    writer.finish();
  }
  const auto probed = media_test::probe(path, true);
  ASSERT_TRUE(probed.is_object());
  ASSERT_EQ(probed["streams"].size(), 1u);
  const auto& video = probed["streams"][0];
  EXPECT_EQ(video["codec_name"], "vp8");
  EXPECT_EQ(video["width"], 320);
  EXPECT_EQ(video["height"], 240);
  EXPECT_EQ(video["nb_read_frames"], "60");
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 2.0, 0.001);
  const auto times = media_test::packet_times(path, "video");
  ASSERT_EQ(times.size(), 60u);
  // Times in the file are whole milliseconds, so 1/30 s reads back as 0.033; the tolerance allows
  // for one such step.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i / 30.0, 0.0011) << i;
}

TEST(WebMFile, WithSoundHoldsVp8AndAnAudibleOpusTrack) {
  TempDir dir;
  const auto path = dir.path() / "sound.webm";
  {
    WebM writer(dir.file("sound.webm").c_str(), 320, 240, true);
    write_recording(writer, 320, 240, range(90), kSoundChunk, kRowPadding);
    writer.finish();
  }
  const auto probed = media_test::probe(path, true);
  ASSERT_TRUE(probed.is_object());
  ASSERT_EQ(probed["streams"].size(), 2u);
  const auto* video = media_test::stream_of(probed, "video");
  const auto* audio = media_test::stream_of(probed, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ((*video)["codec_name"], "vp8");
  EXPECT_EQ((*video)["nb_read_frames"], "90");
  EXPECT_EQ((*audio)["codec_name"], "opus");
  EXPECT_EQ((*audio)["sample_rate"], "48000");
  EXPECT_EQ((*audio)["channels"], 2);
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 3.0, 0.03);
  const auto sound_times = media_test::packet_times(path, "audio");
  // 90 frames last 3 s, which takes 150 Opus frames of 20 ms.
  ASSERT_GE(sound_times.size(), 150u);
  // Packet times come back earlier by the codec delay of 6.5 ms; adding it puts packet i at i x 20
  // ms.
  for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(sound_times[i] + 0.0065, i * 0.020, 0.0011) << i;
  // A silent track would pass the checks above, so the decoded loudness is measured as well.
  EXPECT_GT(media_test::sound_rms(path), 2000.0);  // the tone's RMS is about 5,650
}

TEST(WebMFile, SkippedIndicesKeepTheirOwnTimes) {
  TempDir dir;
  const auto path = dir.path() / "gaps.webm";
  {
    WebM writer(dir.file("gaps.webm").c_str(), 64, 48, false);
    write_recording(writer, 64, 48, {0, 1, 4}, 0, kRowPadding);
    writer.finish();
  }
  const auto times = media_test::packet_times(path, "video");
  ASSERT_EQ(times.size(), 3u);
  EXPECT_NEAR(times[0], 0.0, 1e-9);
  EXPECT_NEAR(times[1], 0.033, 1e-9);
  // 4/30 s cut to milliseconds is 0.133. Numbering frames by arrival would put this third one near
  // 0.067 instead.
  EXPECT_NEAR(times[2], 0.133, 1e-9);
}

// A plain byte search needs no element sizes, so it also works on a file that was never finished.
bool holds_cues(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find("\x1C\x53\xBB\x6B") != std::string::npos;  // the Cues element's id
}

// Matroska stays readable up to its last whole cluster, so a writer dropped without finishing
// leaves frames a player can still show, but no cues, duration or final sizes.
TEST(WebMFile, DeletedWithoutFinishLacksCuesAndDuration) {
  TempDir dir;
  const auto finished = dir.path() / "finished.webm";
  const auto partial = dir.path() / "partial.webm";
  for (const auto& name : {"finished.webm", "partial.webm"}) {
    WebM writer(dir.file(name).c_str(), 64, 48, true);
    write_recording(writer, 64, 48, range(30), kSoundChunk, kRowPadding);
    // Both files get the same second of input; the other writer is just destroyed at the end of
    // the iteration, so any difference comes from finish() alone.
    if (dir.path() / name == finished) writer.finish();
  }
  EXPECT_TRUE(holds_cues(finished));
  EXPECT_FALSE(holds_cues(partial));
  const auto probed = media_test::probe(partial);
  ASSERT_TRUE(probed.is_object());
  // An unfinished file may carry no duration at all, which counts as 0 here.
  const double duration = std::stod(probed["format"].value("duration", "0"));
  EXPECT_LT(duration, 0.5);  // the finished file says 1.0
  EXPECT_NEAR(std::stod(media_test::probe(finished)["format"]["duration"].get<std::string>()), 1.0,
              0.03);
}

TEST(WebMWriter, RejectsBadArgumentsBeforeReadingPixels) {
  TempDir dir;
  const auto path = dir.file("bad.webm");
  const std::u16string unpaired = {u'a', char16_t(0xD800), u'b'};
  const auto missing = dir.file("missing/sub/out.webm");
  struct Case {
    const char* name;
    std::function<void()> body;
    int32_t code;
  };
  // 65536 x 32768 has even sides, so it is refused for its 2^31 pixels and not for parity. The
  // missing folder is the one case with well-formed arguments: opening the file fails, hence
  // E_FAIL and not E_INVALIDARG.
  const Case constructors[] = {
      {"odd width", [&] { WebM(path.c_str(), 63, 48, false); }, hresult::E_INVALIDARG},
      {"zero height", [&] { WebM(path.c_str(), 64, 0, false); }, hresult::E_INVALIDARG},
      {"huge size", [&] { WebM(path.c_str(), 65536, 32768, false); }, hresult::E_INVALIDARG},
      {"null path", [&] { WebM(nullptr, 64, 48, false); }, hresult::E_INVALIDARG},
      {"unpaired surrogate", [&] { WebM(unpaired.c_str(), 64, 48, false); }, hresult::E_INVALIDARG},
      {"missing folder", [&] { WebM(missing.c_str(), 64, 48, true); }, hresult::E_FAIL},
  };
  for (const auto& c : constructors) EXPECT_EQ(code_of(c.body), c.code) << c.name;

  WebM writer(path.c_str(), 64, 48, false);
  // Exactly as many bytes as the bad stride claims: reading a full frame would overrun it.
  std::vector<uint8_t> short_rows(64 * 4 * 48 - 4 * 48);
  // The 62-pixel-wide frame needs 62 x 4 x 48 = 11,904 bytes and the buffer holds 12,096, so it is
  // refused only for differing from the writer's 64. Sound sent to a writer opened without it is a
  // wrong state, not a bad argument, hence E_FAIL.
  const Case frames[] = {
      {"stride below width x 4", [&] { writer.video(short_rows.data(), 64 * 4 - 4, 64, 48, 0); },
       hresult::E_INVALIDARG},
      {"other size", [&] { writer.video(short_rows.data(), 62 * 4, 62, 48, 0); },
       hresult::E_INVALIDARG},
      {"null pixels", [&] { writer.video(nullptr, 64 * 4, 64, 48, 0); }, hresult::E_INVALIDARG},
      {"negative index", [&] { writer.video(short_rows.data(), 64 * 4, 64, 2, -1); },
       hresult::E_INVALIDARG},
      {"sound without a sound track", [&] { writer.audio(media_test::tone(0, 960), 0); },
       hresult::E_FAIL},
  };
  for (const auto& c : frames) EXPECT_EQ(code_of(c.body), c.code) << c.name;
}

TEST(WebMWriter, TakesNothingAfterFinish) {
  TempDir dir;
  WebM writer(dir.file("done.webm").c_str(), 64, 48, true);
  write_recording(writer, 64, 48, range(3), kSoundChunk, kRowPadding);
  writer.finish();
  // Index 3 follows the written 0..2, and size and stride (64 x 4 = 256) match, so only the
  // earlier finish() explains the refusal. A second finish() is refused too: callers call it once.
  const auto frame = media_test::moving_frame(64, 48, 256, 3);
  EXPECT_EQ(code_of([&] { writer.video(frame.data(), 256, 64, 48, 3); }), hresult::E_FAIL);
  EXPECT_EQ(code_of([&] { writer.audio(media_test::tone(2880, 960), 2880); }), hresult::E_FAIL);
  EXPECT_EQ(code_of([&] { writer.finish(); }), hresult::E_FAIL);
}

// A recording stopped before its first frame is finished all the same, as an MP4 one is: a file
// that players open, with its tracks, no frame and a duration of 0.
TEST(WebMWriter, FinishWithoutFramesLeavesAnEmptyFinishedFile) {
  for (const bool sound : {false, true}) {
    TempDir dir;
    const auto path = dir.path() / "empty.webm";
    {
      WebM writer(dir.file("empty.webm").c_str(), 64, 48, sound);
      EXPECT_EQ(code_of([&] { writer.finish(); }), hresult::S_OK) << sound;
    }
    const auto probed = media_test::probe(path, true);
    ASSERT_TRUE(probed.is_object()) << sound;
    ASSERT_EQ(probed["streams"].size(), sound ? 2u : 1u);
    const auto* video = media_test::stream_of(probed, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["codec_name"], "vp8");
    EXPECT_EQ(video->value("nb_read_frames", "0"), "0");  // ffprobe leaves out what is 0
    EXPECT_EQ(std::stod(probed["format"].value("duration", "0")), 0.0);
    // Finishing succeeds and players open the file, yet verification still rejects it: a caller
    // that verifies afterwards gets an error for a recording without frames.
    EXPECT_EQ(verify_media_file(dir.file("empty.webm").c_str()), hresult::MF_E_INVALID_FILE_FORMAT);
  }
}

// The elements of a finished file that tell where a player can start: each cluster's time and
// each cue point's time, in milliseconds.
struct Landmarks {
  std::vector<uint64_t> clusters;
  std::vector<uint64_t> cues;
};

// Walks the file in one flat loop without recursion: entering a master means reading on right
// after its header, and any other element is skipped by its size. This relies on the final sizes
// that finish() leaves. A read past the end throws through at() and fails the test.
Landmarks landmarks_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  // An EBML number: the id keeps its length marker, a size drops it.
  const auto number = [&](bool keep_marker) {
    // The leading zero bits of the first byte give the length. 0x1F has three, so that id takes 4
    // bytes and keeps them all; a size of 40 02 takes 2 bytes and, with the marker masked off by
    // 0x3F, is 2.
    const auto first = static_cast<uint8_t>(bytes.at(at));
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    uint64_t value = keep_marker ? first : first & (0xFF >> length);
    for (int i = 1; i < length; ++i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    at += static_cast<size_t>(length);
    return value;
  };
  // Big-endian and of any width up to 8 bytes. It leaves the read position alone, so the caller
  // still has to step over the payload.
  const auto unsigned_value = [&](size_t from, uint64_t size) {
    uint64_t value = 0;
    for (uint64_t i = 0; i < size; ++i)
      value = value << 8 | static_cast<uint8_t>(bytes.at(from + i));
    return value;
  };
  Landmarks found;
  // Masters whose children are read: Segment, Cluster, Cues, CuePoint; the rest is stepped over.
  const auto is_master = [](uint64_t id) {
    return id == 0x18538067 || id == 0x1F43B675 || id == 0x1C53BB6B || id == 0xBB;
  };
  // The last Cluster or Cues entered, needed because the one-byte ids below count only inside the
  // right master. A CuePoint does not replace it, so a cue time still sees Cues as its parent.
  uint64_t parent = 0;
  while (at < bytes.size()) {
    const uint64_t id = number(true);
    const uint64_t size = number(false);
    // Has to come before the continue, since both ids are masters and would otherwise never be
    // recorded.
    if (id == 0x1F43B675 || id == 0x1C53BB6B) parent = id;
    if (is_master(id)) continue;
    if (id == 0xE7 && parent == 0x1F43B675) found.clusters.push_back(unsigned_value(at, size));
    if (id == 0xB3 && parent == 0x1C53BB6B) found.cues.push_back(unsigned_value(at, size));
    // Skips frame data as well, so compressed bytes are never taken for element ids.
    at += static_cast<size_t>(size);
  }
  return found;
}

// A cluster is what a cut-off file keeps whole, so one closes at least every second, also far
// from a key frame; a seek lands on a key frame only.
TEST(WebMFile, ClustersCloseEverySecondAndCuesPointAtKeyFramesOnly) {
  TempDir dir;
  const auto path = dir.path() / "clusters.webm";
  {
    WebM writer(dir.file("clusters.webm").c_str(), 320, 240, true);
    write_recording(writer, 320, 240, range(150), kSoundChunk, kRowPadding);
    writer.finish();
  }
  const Landmarks found = landmarks_of(path);
  // 150 frames last 5 s, so clusters of about a second each come to at least five.
  ASSERT_GE(found.clusters.size(), 5u);
  EXPECT_EQ(found.clusters.front(), 0u);
  for (size_t i = 1; i < found.clusters.size(); ++i) {
    // One second plus one frame interval of 33.3 ms, rounded up. The subtraction is unsigned, so a
    // cluster time that went backwards would wrap to a huge value and fail here too.
    EXPECT_LE(found.clusters[i] - found.clusters[i - 1], 1034u) << "cluster " << i;
  }
  // With nokey the decoder drops all but key frames, leaving one time in seconds per line.
  const auto keys =
      media_test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                       "-show_entries", "frame=pts_time", "-of", "csv=p=0", path.string()});
  std::vector<uint64_t> key_ms;
  std::istringstream lines(keys.out);
  for (std::string line; std::getline(lines, line);) {
    // Adding 0.5 rounds to the nearest millisecond, as the product may land just below a whole
    // number.
    if (!line.empty()) key_ms.push_back(static_cast<uint64_t>(std::stod(line) * 1000 + 0.5));
  }
  // Key frames fall at indices 0 and 90.
  EXPECT_EQ(key_ms, (std::vector<uint64_t>{0, 3000}));
  // Equality also rules out extra cues for the clusters that begin between key frames.
  EXPECT_EQ(found.cues, key_ms);
}

}  // namespace
