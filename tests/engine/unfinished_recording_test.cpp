// A recording that never finished (the program killed, the disk full) still plays up to about
// its last second, and an MP4 one that finished is a whole file that players seek in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "recorder/native/engine.h"
#include "recorder/native/hresult_error.h"
#include "recorder/native/utf16.h"
#include "recorder/native/writer.h"
#include "tests/support/scratch_mount.h"

namespace {

using media_test::TempDir;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr size_t kSoundChunk = 1'600;
// What a cut may cost: the fragment being gathered when the file ended.
constexpr double kMostLost = 1.5;

std::u16string u16(const std::filesystem::path& path) { return *utf16::from_utf8(path.string()); }

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Records `frames` frames in a child process that then dies by SIGKILL, as a crashed program
// does: nothing is finished, flushed or destroyed.
void record_and_die(const std::filesystem::path& file, int frames, bool sound, bool webm = false) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = make_writer(u16(file).c_str(), kWidth, kHeight, webm, sound);
    media_test::write_recording(*writer, kWidth, kHeight, media_test::range(frames),
                                sound ? (webm ? 960 : kSoundChunk) : 0, 0);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The video frames decode from the first one on, each at its own time; answers how long they
// play.
double playable_from_the_start(const std::filesystem::path& file) {
  const auto times = media_test::decoded_times(file, "video");
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_NEAR(times[i], static_cast<double>(i) / 30.0, 1e-3) << file << " frame " << i;
    if (std::abs(times[i] - static_cast<double>(i) / 30.0) > 1e-3) return 0;
  }
  return static_cast<double>(times.size()) / 30.0;
}

struct Killed {
  const char* name;
  bool webm;
  bool sound;
};

class KilledRecording : public testing::TestWithParam<Killed> {};

TEST_P(KilledRecording, PlaysUpToItsLastSecond) {
  const bool webm = GetParam().webm;
  const bool sound = GetParam().sound;
  TempDir dir;
  const auto file = dir.path() / (webm ? "killed.webm" : "killed.mp4");
  constexpr int kFrames = 150;
  ASSERT_NO_FATAL_FAILURE(record_and_die(file, kFrames, sound, webm));

  const double recorded = kFrames / 30.0;
  EXPECT_GE(playable_from_the_start(file), recorded - kMostLost);
  // It also says about how long it is, although its end was never written.
  const auto probed = media_test::probe(file);
  ASSERT_TRUE(probed.is_object());
  const double duration = std::stod(probed["format"].value("duration", "0"));
  EXPECT_GE(duration, recorded - kMostLost);
  EXPECT_LE(duration, recorded + 0.05);
  if (sound) {
    const auto sound_times = media_test::decoded_times(file, "audio");
    ASSERT_FALSE(sound_times.empty());
    EXPECT_GE(sound_times.back(), recorded - kMostLost);
    EXPECT_GT(media_test::sound_rms(file), 2000.0);
  }
  EXPECT_EQ(verify_media_file(u16(file).c_str()), hresult::S_OK);
}

// Players that take the length from the header (GStreamer's, and so the desktop's) show what a
// killed file holds, not the length of its first fragment or of whatever the header said first.
TEST_P(KilledRecording, ClaimsTheLengthItPlays) {
  const bool webm = GetParam().webm;
  TempDir dir;
  const auto file = dir.path() / (webm ? "killed.webm" : "killed.mp4");
  constexpr int kFrames = 200;
  ASSERT_NO_FATAL_FAILURE(record_and_die(file, kFrames, GetParam().sound, webm));

  const double playable = playable_from_the_start(file);
  ASSERT_GE(playable, kFrames / 30.0 - kMostLost);
  const auto probed = media_test::probe(file);
  ASSERT_TRUE(probed.is_object());
  EXPECT_NEAR(std::stod(probed["format"].value("duration", "0")), playable, kMostLost) << "ffprobe";
  EXPECT_NEAR(media_test::discovered_duration(file), playable, kMostLost) << "GStreamer";
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledRecording,
                         testing::Values(Killed{"Mp4VideoOnly", false, false},
                                         Killed{"Mp4WithSound", false, true},
                                         Killed{"WebMWithSound", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PacketSpan {
  double end_time;  // seconds
  int64_t end_byte;
};

// Where each video packet of the file ends, in time and in bytes.
std::vector<PacketSpan> video_packets(const std::filesystem::path& file) {
  const auto result =
      media_test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "packet=pts_time,pos,size", "-of", "json", file.string()});
  const auto parsed = nlohmann::json::parse(result.out);
  std::vector<PacketSpan> spans;
  for (const auto& packet : parsed["packets"]) {
    spans.push_back({std::stod(packet["pts_time"].get<std::string>()) + 1.0 / 30.0,
                     std::stoll(packet["pos"].get<std::string>()) +
                         std::stoll(packet["size"].get<std::string>())});
  }
  return spans;
}

TEST(Mp4Fragments, FileCutAtAnyByteDecodesUpToNearTheCut) {
  TempDir dir;
  const auto file = dir.path() / "whole.mp4";
  ASSERT_NO_FATAL_FAILURE(record_and_die(file, 120, true));
  const std::string bytes = read_bytes(file);
  const auto packets = video_packets(file);
  ASSERT_GE(packets.size(), 75u);

  // Evenly spread cuts, and a few that fall on odd places inside boxes.
  std::vector<size_t> cuts;
  for (int i = 1; i <= 8; ++i) cuts.push_back(bytes.size() * i / 9);
  for (const char* box : {"moof", "trun", "mdat"}) {
    const size_t second = bytes.find(box, bytes.find(box) + 4);
    ASSERT_NE(second, std::string::npos) << box;
    cuts.push_back(second + 9);
  }
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const auto part = dir.path() / "cut.mp4";
    std::ofstream(part, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
    double recorded = 0;
    for (const auto& packet : packets)
      if (packet.end_byte <= static_cast<int64_t>(cut))
        recorded = std::max(recorded, packet.end_time);

    const double playable = playable_from_the_start(part);
    EXPECT_GE(playable, recorded - kMostLost);
    EXPECT_LE(playable, recorded + 1e-3);
    const int32_t verified = verify_media_file(u16(part).c_str());
    if (playable > 0) {
      EXPECT_EQ(verified, hresult::S_OK);
    }
  }
}

// The boxes at the top level of an MP4 file: type and offset.
std::vector<std::pair<std::string, size_t>> top_boxes(const std::string& bytes) {
  std::vector<std::pair<std::string, size_t>> boxes;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    boxes.emplace_back(bytes.substr(at + 4, 4), at);
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

TEST(Mp4Fragments, FinishedFileKnowsItsDurationSeeksAndEndsWithItsIndex) {
  TempDir dir;
  const auto file = dir.path() / "done.mp4";
  constexpr int kFrames = 360;  // 12 s
  {
    auto writer = make_writer(u16(file).c_str(), kWidth, kHeight, false, true);
    media_test::write_recording(*writer, kWidth, kHeight, media_test::range(kFrames), kSoundChunk,
                                0);
    writer->finish();
  }
  const auto probed = media_test::probe(file);
  ASSERT_TRUE(probed.is_object());
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 12.0, 0.05);
  const auto* video = media_test::stream_of(probed, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_NEAR(std::stod((*video)["duration"].get<std::string>()), 12.0, 1e-3);

  // The last box is the index of every sample; no fragment header is left for readers.
  const auto boxes = top_boxes(read_bytes(file));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().first, "moov");
  for (const auto& box : boxes) EXPECT_NE(box.first, "moof") << box.second;

  // A seek to the middle lands on the very frame that a full decode shows there.
  auto frame_hashes = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ffmpeg", "-v", "error"});
    for (const char* arg : {"-map", "0:v:0", "-f", "framemd5", "-"}) argv.push_back(arg);
    std::vector<std::string> hashes;
    const auto out = media_test::run(argv).out;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = out.substr(start, end - start);
      if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
    }
    return hashes;
  };
  const auto all = frame_hashes({"-i", file.string()});
  ASSERT_EQ(all.size(), static_cast<size_t>(kFrames));
  const auto sought = frame_hashes({"-ss", "7", "-i", file.string(), "-frames:v", "1"});
  ASSERT_EQ(sought.size(), 1u);
  EXPECT_EQ(sought[0], all[7 * 30]);
}

// A disk that fills up: a small tmpfs of the test's own, or a limit on the file's size.
struct Full {
  const char* name;
  bool tmpfs;  // else a file-size limit on the recording process
  int error;   // what the write that no longer fits fails with
  bool webm = false;
};

class FullDisk : public testing::TestWithParam<Full> {};

TEST_P(FullDisk, LeavesAPartialThatDecodes) {
  const Full& c = GetParam();
  // About ten seconds of the test's recording in either format.
  const int kilobytes = c.webm ? 384 : 4'096;
  TempDir dir;
  const auto folder = dir.path() / "disk";
  std::unique_ptr<ScratchMount> disk;
  if (c.tmpfs) {
    disk = std::make_unique<ScratchMount>(folder, kilobytes);
    ASSERT_TRUE(disk->mounted()) << disk->why();
  } else {
    std::filesystem::create_directory(folder);
  }
  const auto file = folder / (c.webm ? "full.webm" : "full.mp4");
  const size_t sound_chunk = c.webm ? 960 : kSoundChunk;

  // The recording runs in a child so that the limit is its own; it reports how many frames it
  // wrote before the file system refused and what the refusal was.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!c.tmpfs) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {rlim_t(kilobytes) * 1024, rlim_t(kilobytes) * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    int32_t outcome[2] = {-1, 0};
    {
      auto writer = make_writer(u16(file).c_str(), kWidth, kHeight, c.webm, true);
      int64_t sound = 0;  // the next sound chunk's first sample frame
      for (int index = 0; index < 30 * 60 && outcome[0] < 0; ++index) {
        outcome[1] = media_test::code_of([&] {
          media_test::write_recording(*writer, kWidth, kHeight, {index}, 0, 0);
          // Sound up to the end of this frame's thirtieth of a second.
          for (; sound + int64_t(sound_chunk) <= (index + 1) * 1'600; sound += sound_chunk)
            writer->audio(media_test::tone(sound, sound_chunk), sound);
        });
        if (outcome[1] != hresult::S_OK) outcome[0] = index;
      }
    }  // dropped without finishing, as a failed recording is
    (void)!write(report[1], outcome, sizeof outcome);
    _exit(0);
  }
  close(report[1]);
  int32_t outcome[2] = {0, 0};
  const ssize_t got = read(report[0], outcome, sizeof outcome);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof outcome));
  ASSERT_GT(outcome[0], 60) << "the disk filled up before two seconds were recorded";
  EXPECT_EQ(outcome[1], hresult_from_errno(c.error));

  EXPECT_GE(playable_from_the_start(file), outcome[0] / 30.0 - kMostLost);
  EXPECT_EQ(verify_media_file(u16(file).c_str()), hresult::S_OK);
}

INSTANTIATE_TEST_SUITE_P(Mp4Fragments, FullDisk,
                         testing::Values(Full{"Tmpfs", true, ENOSPC},
                                         Full{"FileSizeLimit", false, EFBIG}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(WebM, FullDisk,
                         testing::Values(Full{"Tmpfs", true, ENOSPC, true},
                                         Full{"FileSizeLimit", false, EFBIG, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
