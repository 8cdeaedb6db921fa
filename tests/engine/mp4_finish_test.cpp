// A finished MP4 is a plain one: ftyp, one mdat holding everything the recording wrote, and one
// moov after it that indexes every sample where the fragments left it; a finish cut short after
// any of its writes still leaves a file that plays.
#include "recorder/native/mp4_finish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "recorder/native/engine.h"
#include "recorder/native/hresult_error.h"
#include "recorder/native/utf16.h"
#include "recorder/native/writer.h"

namespace {

using media_test::TempDir;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr size_t kSoundChunk = 1'600;

std::u16string u16(const std::filesystem::path& path) { return *utf16::from_utf8(path.string()); }

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Records `frames` frames (with sound) and finishes the file, or drops the writer unfinished.
void record(const std::filesystem::path& file, int frames, bool finish = true) {
  auto writer = make_writer(u16(file).c_str(), kWidth, kHeight, false, true);
  media_test::write_recording(*writer, kWidth, kHeight, media_test::range(frames), kSoundChunk, 0);
  if (finish) writer->finish();
}

// A small MP4 box reader: enough of the format to check what the finish wrote.
class Boxes {
 public:
  struct Box {
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t header = 8;
    uint64_t payload() const { return offset + header; }
    uint64_t end() const { return offset + size; }
  };

  explicit Boxes(const std::filesystem::path& file) : fd_(open(file.c_str(), O_RDONLY)) {}
  ~Boxes() { close(fd_); }
  Boxes(const Boxes&) = delete;
  Boxes& operator=(const Boxes&) = delete;

  // The boxes from `begin` to `end`, in order.
  std::vector<Box> in(uint64_t begin, uint64_t end) const {
    std::vector<Box> boxes;
    for (uint64_t at = begin; at + 8 <= end;) {
      Box box;
      box.offset = at;
      box.size = be(at, 4);
      box.type = bytes(at + 4, 4);
      if (box.size == 1) {
        box.size = be(at + 8, 8);
        box.header = 16;
      }
      if (box.size < box.header || box.size > end - at) break;
      boxes.push_back(box);
      at += box.size;
    }
    return boxes;
  }
  std::vector<Box> top() const { return in(0, lseek(fd_, 0, SEEK_END)); }
  std::vector<Box> in(const Box& box) const { return in(box.payload(), box.end()); }
  Box child(const Box& box, const std::string& type) const {
    for (const Box& inner : in(box))
      if (inner.type == type) return inner;
    ADD_FAILURE() << "no " << type << " in " << box.type;
    return {};
  }
  bool has(const Box& box, const std::string& type) const {
    for (const Box& inner : in(box))
      if (inner.type == type) return true;
    return false;
  }

  uint64_t be(uint64_t at, int count) const {
    uint64_t value = 0;
    for (unsigned char byte : bytes(at, count)) value = value << 8 | byte;
    return value;
  }
  std::string bytes(uint64_t at, size_t count) const {
    std::string out(count, '\0');
    if (pread(fd_, out.data(), count, static_cast<off_t>(at)) != static_cast<ssize_t>(count))
      out.clear();
    return out;
  }

 private:
  int fd_;
};

struct Sample {
  uint64_t offset = 0;
  uint64_t size = 0;
  int64_t time = 0;  // decoding time, the track's time scale
  int64_t duration = 0;
  bool sync = true;
};

struct Track {
  std::string handler;  // "vide", "soun"
  uint32_t time_scale = 0;
  uint64_t media_duration = 0;  // mdhd
  bool wide_offsets = false;    // co64
  std::vector<Sample> samples;
};

// The tracks as a reader that knows only the moov sees them.
std::vector<Track> indexed_tracks(const Boxes& file, const Boxes::Box& moov) {
  std::vector<Track> tracks;
  for (const auto& trak : file.in(moov)) {
    if (trak.type != "trak") continue;
    Track track;
    const auto mdia = file.child(trak, "mdia");
    const auto mdhd = file.child(mdia, "mdhd");
    const bool v1 = file.be(mdhd.payload(), 1) == 1;
    track.time_scale = static_cast<uint32_t>(file.be(mdhd.payload() + (v1 ? 20 : 12), 4));
    track.media_duration = file.be(mdhd.payload() + (v1 ? 24 : 16), v1 ? 8 : 4);
    track.handler = file.bytes(file.child(mdia, "hdlr").payload() + 8, 4);
    const auto stbl = file.child(file.child(mdia, "minf"), "stbl");

    const auto stsz = file.child(stbl, "stsz");
    const uint64_t fixed = file.be(stsz.payload() + 4, 4);
    const uint64_t count = file.be(stsz.payload() + 8, 4);
    for (uint64_t i = 0; i < count; ++i)
      track.samples.push_back({0, fixed != 0 ? fixed : file.be(stsz.payload() + 12 + 4 * i, 4)});

    const auto stts = file.child(stbl, "stts");
    size_t sample = 0;
    int64_t time = 0;
    for (uint64_t run = 0, runs = file.be(stts.payload() + 4, 4); run < runs; ++run) {
      const uint64_t samples = file.be(stts.payload() + 8 + 8 * run, 4);
      const auto duration = static_cast<int64_t>(file.be(stts.payload() + 12 + 8 * run, 4));
      for (uint64_t i = 0; i < samples && sample < track.samples.size(); ++i, ++sample) {
        track.samples[sample].time = time;
        track.samples[sample].duration = duration;
        time += duration;
      }
    }
    EXPECT_EQ(sample, track.samples.size()) << "stts";

    if (file.has(stbl, "stss")) {
      for (auto& s : track.samples) s.sync = false;
      const auto stss = file.child(stbl, "stss");
      for (uint64_t i = 0, n = file.be(stss.payload() + 4, 4); i < n; ++i)
        track.samples.at(file.be(stss.payload() + 8 + 4 * i, 4) - 1).sync = true;
    }

    track.wide_offsets = file.has(stbl, "co64");
    const auto stco = file.child(stbl, track.wide_offsets ? "co64" : "stco");
    const int width = track.wide_offsets ? 8 : 4;
    const uint64_t chunks = file.be(stco.payload() + 4, 4);
    const auto stsc = file.child(stbl, "stsc");
    const uint64_t entries = file.be(stsc.payload() + 4, 4);
    sample = 0;
    for (uint64_t entry = 0; entry < entries; ++entry) {
      const uint64_t first = file.be(stsc.payload() + 8 + 12 * entry, 4);
      const uint64_t last =
          entry + 1 < entries ? file.be(stsc.payload() + 8 + 12 * (entry + 1), 4) : chunks + 1;
      const uint64_t per_chunk = file.be(stsc.payload() + 12 + 12 * entry, 4);
      for (uint64_t chunk = first; chunk < last; ++chunk) {
        uint64_t offset = file.be(stco.payload() + 8 + width * (chunk - 1), width);
        for (uint64_t i = 0; i < per_chunk && sample < track.samples.size(); ++i, ++sample) {
          track.samples[sample].offset = offset;
          offset += track.samples[sample].size;
        }
      }
    }
    EXPECT_EQ(sample, track.samples.size()) << "stsc";
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// libavformat's packets of the file, by stream: offset, size, decoding time and duration.
std::map<int, std::vector<Sample>> libav_packets(const std::filesystem::path& file) {
  const auto out = media_test::run({"ffprobe", "-v", "error", "-show_entries",
                                    "packet=stream_index,pos,size,dts,duration,flags", "-of",
                                    "json", file.string()})
                       .out;
  const auto parsed = nlohmann::json::parse(out, nullptr, false);
  std::map<int, std::vector<Sample>> packets;
  if (!parsed.is_object()) return packets;
  for (const auto& packet : parsed["packets"]) {
    Sample sample;
    sample.offset = std::stoull(packet["pos"].get<std::string>());
    sample.size = std::stoull(packet["size"].get<std::string>());
    sample.time = packet["dts"].get<int64_t>();
    sample.duration = packet["duration"].get<int64_t>();
    sample.sync = packet["flags"].get<std::string>()[0] == 'K';
    packets[packet["stream_index"].get<int>()].push_back(sample);
  }
  return packets;
}

// The same samples at the same places, with the same times as far as `compare_times`.
void expect_same_samples(const std::vector<Sample>& expected, const std::vector<Sample>& actual,
                         const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  ASSERT_FALSE(expected.empty()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(what + " sample " + std::to_string(i));
    EXPECT_EQ(actual[i].offset, expected[i].offset);
    EXPECT_EQ(actual[i].size, expected[i].size);
    // Readers place a track's first sample where its edit list says; the steps between must
    // agree.
    EXPECT_EQ(actual[i].time - actual[0].time, expected[i].time - expected[0].time);
    EXPECT_EQ(actual[i].duration, expected[i].duration);
    EXPECT_EQ(actual[i].sync, expected[i].sync);
  }
}

TEST(Mp4Finish, OneMdatHoldsEveryIndexedSampleAndOneIndexFollowsIt) {
  TempDir dir;
  const auto path = dir.path() / "done.mp4";
  ASSERT_NO_FATAL_FAILURE(record(path, 90, true));
  const Boxes file(path);
  const auto top = file.top();
  ASSERT_EQ(top.size(), 3u);

  // ftyp, then everything the recording wrote inside one mdat, then the moov: a reader walks
  // three boxes to the index, however many fragments the recording had.
  EXPECT_EQ(top[0].type, "ftyp");
  EXPECT_EQ(file.bytes(top[0].payload(), 4), "isom");
  const Boxes::Box& mdat = top[1];
  EXPECT_EQ(mdat.type, "mdat");
  EXPECT_EQ(mdat.header, 16u);  // 64-bit: the media may pass 4 GiB
  const Boxes::Box& moov = top[2];
  EXPECT_EQ(moov.type, "moov");
  EXPECT_FALSE(file.has(moov, "mvex"));  // nothing left to read as fragments

  const auto tracks = indexed_tracks(file, moov);
  ASSERT_EQ(tracks.size(), 2u);
  // Every sample lies inside the mdat and none overlaps another; what else the mdat holds (the
  // headers written while recording) is small beside the media.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const Track& track : tracks) {
    for (const Sample& sample : track.samples) {
      spans.emplace_back(sample.offset, sample.offset + sample.size);
      EXPECT_TRUE(sample.offset >= mdat.payload() && sample.offset + sample.size <= mdat.end())
          << track.handler << " sample at " << sample.offset;
    }
  }
  std::sort(spans.begin(), spans.end());
  uint64_t indexed = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    indexed += spans[i].second - spans[i].first;
    if (i > 0) {
      EXPECT_GE(spans[i].first, spans[i - 1].second) << "samples overlap";
    }
  }
  EXPECT_LT(mdat.size - indexed, 16u * 1024);

  const Track& video = tracks[0];
  ASSERT_EQ(video.handler, "vide");
  ASSERT_EQ(video.samples.size(), 90u);
  EXPECT_EQ(video.time_scale, 90'000u);
  EXPECT_EQ(video.media_duration, 90u * 3'000);
  for (size_t i = 0; i < video.samples.size(); ++i) {
    EXPECT_EQ(video.samples[i].time, static_cast<int64_t>(i) * 3'000) << i;
    EXPECT_EQ(video.samples[i].duration, 3'000) << i;
  }
  EXPECT_TRUE(video.samples[0].sync);
  EXPECT_EQ(tracks[1].handler, "soun");
  EXPECT_FALSE(video.wide_offsets);

  // libavformat, reading the file as a plain MP4, takes the same samples from the index.
  const auto packets = libav_packets(path);
  ASSERT_EQ(packets.size(), 2u);
  expect_same_samples(video.samples, packets.at(0), "video");
  expect_same_samples(tracks[1].samples, packets.at(1), "sound");
  const auto probed = media_test::probe(path);
  ASSERT_TRUE(probed.is_object());
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 3.0, 1e-3);
  for (const auto& stream : probed["streams"])
    EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 3.0, 0.01) << stream;
}

TEST(Mp4Finish, TopLevelStaysFtypMdatMoovWhateverTheLength) {
  struct Case {
    const char* name;
    int64_t seconds;
    int64_t step;  // frame indices apart: 15 makes every frame a fragment of its own
    size_t sound_chunk;
  };
  // The long ones as a recording loop sees them on a clock that jumps half a second a turn:
  // a fragment for every frame, as many as an hour of real half-second fragments.
  for (const Case c : {Case{"30 s", 30, 1, kSoundChunk}, Case{"10 min", 600, 15, 0},
                       Case{"60 min", 3600, 15, 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "long.mp4";
    std::vector<int64_t> indices;
    for (int64_t index = 0; index < c.seconds * 30; index += c.step) indices.push_back(index);
    {
      auto writer = make_writer(u16(path).c_str(), 64, 48, false, c.sound_chunk != 0);
      media_test::write_recording(*writer, 64, 48, indices, c.sound_chunk, 0);
      writer->finish();
    }
    const Boxes file(path);
    const auto top = file.top();
    std::map<std::string, int> count;
    for (const auto& box : top) ++count[box.type];
    std::string counted;
    for (const auto& [type, n] : count) counted += type + " x" + std::to_string(n) + " ";
    EXPECT_EQ(top.size(), 3u) << counted;
    EXPECT_EQ(count["mdat"], 1) << counted;
    ASSERT_EQ(top.back().type, "moov");
    const auto tracks = indexed_tracks(file, top.back());
    ASSERT_FALSE(tracks.empty());
    EXPECT_EQ(tracks[0].samples.size(), indices.size());  // every frame indexed
    const auto probed = media_test::probe(path);
    ASSERT_TRUE(probed.is_object());
    EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()),
                static_cast<double>(indices.back() + 1) / 30, 0.05);
  }
}

TEST(Mp4Finish, IndexHoldsExactlyWhatTheFragmentsHeld) {
  std::vector<int64_t> with_gap = media_test::range(30);  // half a second missing after 1 s
  for (int64_t index = 45; index < 75; ++index) with_gap.push_back(index);
  for (const auto& indices : {media_test::range(75), with_gap}) {
    SCOPED_TRACE(std::to_string(indices.size()) + " frames up to " +
                 std::to_string(indices.back()));
    TempDir dir;
    const auto fragmented = dir.path() / "fragmented.mp4";
    {
      auto writer = make_writer(u16(fragmented).c_str(), kWidth, kHeight, false, true);
      media_test::write_recording(*writer, kWidth, kHeight, indices, kSoundChunk, 0);
    }  // dropped: the fragments alone
    const auto finished = dir.path() / "finished.mp4";
    std::filesystem::copy_file(fragmented, finished);
    finish_fragmented_mp4(finished.string());

    const auto before = libav_packets(fragmented);
    const auto after = libav_packets(finished);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(before.at(0).size(), indices.size());
    for (int stream : {0, 1}) {
      const auto& read = before.at(stream);
      const auto& indexed = after.at(stream);
      ASSERT_EQ(indexed.size(), read.size()) << stream;
      for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(stream) + " sample " + std::to_string(i));
        EXPECT_EQ(indexed[i].offset, read[i].offset);
        EXPECT_EQ(indexed[i].size, read[i].size);
        EXPECT_EQ(indexed[i].time, read[i].time);
        EXPECT_EQ(indexed[i].sync, read[i].sync);
        // A sample lasts until the next one starts: across a gap the one before it takes up
        // the gap, as nothing else can in a plain index.
        const int64_t lasts =
            i + 1 < read.size() ? read[i + 1].time - read[i].time : read[i].duration;
        EXPECT_EQ(indexed[i].duration, lasts);
      }
    }
    EXPECT_EQ(std::filesystem::file_size(finished) - std::filesystem::file_size(fragmented),
              Boxes(finished).top().back().size);  // only the index was added
  }
}

// The video frames decode from the first one on, each at its own time; answers how many.
size_t frames_in_order(const std::filesystem::path& file) {
  const auto times = media_test::decoded_times(file, "video");
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_NEAR(times[i], static_cast<double>(i) / 30.0, 1e-3) << file << " frame " << i;
    if (std::abs(times[i] - static_cast<double>(i) / 30.0) > 1e-3) return 0;
  }
  return times.size();
}

TEST(Mp4Finish, CutOffAfterAnyOfItsWritesTheFilePlaysWhole) {
  TempDir dir;
  const auto fragmented = dir.path() / "fragmented.mp4";
  ASSERT_NO_FATAL_FAILURE(record(fragmented, 60, false));
  const std::string original = read_bytes(fragmented);
  std::vector<FileWrite> writes;
  {
    const int fd = open(fragmented.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    writes = plan_mp4_finish(fd);
    close(fd);
  }
  // The index is appended, then put on the disk, then one small write makes the file a plain
  // MP4 that depends on it: a power cut cannot leave the switch on the disk without the index.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].offset, original.size());
  EXPECT_FALSE(writes[0].sync_first);
  EXPECT_TRUE(writes[1].sync_first);
  EXPECT_LE(writes[1].bytes.size(), 64u);

  const auto apply = [](std::string bytes, const std::vector<FileWrite>& done) {
    for (const FileWrite& write : done) {
      if (bytes.size() < write.offset + write.bytes.size())
        bytes.resize(write.offset + write.bytes.size());
      std::memcpy(bytes.data() + write.offset, write.bytes.data(), write.bytes.size());
    }
    return bytes;
  };
  const auto part = dir.path() / "part.mp4";
  // The index cut off half-way through its append.
  FileWrite half = writes[0];
  half.bytes.resize(half.bytes.size() / 2);
  write_bytes(part, apply(original, {half}));
  EXPECT_EQ(frames_in_order(part), 60u) << "index half appended";
  EXPECT_EQ(verify_media_file(u16(part).c_str()), hresult::S_OK);

  for (size_t done = 0; done <= writes.size(); ++done) {
    SCOPED_TRACE("after " + std::to_string(done) + " of " + std::to_string(writes.size()));
    write_bytes(part, apply(original, {writes.begin(), writes.begin() + done}));
    EXPECT_EQ(frames_in_order(part), 60u);
    EXPECT_EQ(verify_media_file(u16(part).c_str()), hresult::S_OK);
    // After the second write the file is a plain MP4 that knows its duration.
    if (done == 2) {
      const auto probed = media_test::probe(part);
      ASSERT_TRUE(probed.is_object());
      EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 2.0, 1e-3);
    }
  }
}

TEST(Mp4Finish, MediaBeyondFourGigabytesIsIndexedWith64BitOffsets) {
  TempDir dir;
  const auto fragmented = dir.path() / "fragmented.mp4";
  ASSERT_NO_FATAL_FAILURE(record(fragmented, 60, false));
  const Boxes small(fragmented);
  const auto top = small.top();
  ASSERT_GE(top.size(), 6u);
  ASSERT_EQ(top[1].type, "moov");
  // The same fragments with a skipped box of a little over 4 GiB after the second one (a hole
  // in the file: nothing is written there). Fragments address their media from their own
  // header, so they play where they now lie.
  const std::string bytes = read_bytes(fragmented);
  const uint64_t split = top[4].offset;
  constexpr uint64_t kGap = (uint64_t{1} << 32) + 4096;
  const auto big = dir.path() / "big.mp4";
  {
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), split, 0), static_cast<ssize_t>(split));
    std::string gap_header = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    for (int i = 7; i >= 0; --i) gap_header.push_back(static_cast<char>(kGap >> (8 * i)));
    ASSERT_EQ(pwrite(fd, gap_header.data(), 16, split), 16);
    const size_t rest = bytes.size() - split;
    ASSERT_EQ(pwrite(fd, bytes.data() + split, rest, split + kGap), static_cast<ssize_t>(rest));
    close(fd);
  }
  ASSERT_EQ(frames_in_order(big), 60u) << "the fragmented file with its hole";

  finish_fragmented_mp4(big.string());
  const Boxes file(big);
  ASSERT_EQ(file.top().back().type, "moov");
  const auto tracks = indexed_tracks(file, file.top().back());
  ASSERT_EQ(tracks.size(), 2u);
  for (const Track& track : tracks) {
    EXPECT_TRUE(track.wide_offsets) << track.handler;
    EXPECT_GT(track.samples.back().offset, kGap) << track.handler;
    EXPECT_LT(track.samples.front().offset, split) << track.handler;
  }
  EXPECT_EQ(frames_in_order(big), 60u);
  expect_same_samples(tracks[0].samples, libav_packets(big).at(0), "video");
}

TEST(Mp4Finish, PlayersReadTheTrueDurationAndSeekInIt) {
  TempDir dir;
  const auto path = dir.path() / "ten.mp4";
  ASSERT_NO_FATAL_FAILURE(record(path, 300, true));
  constexpr double kFrame = 1.0 / 30;

  EXPECT_NEAR(media_test::discovered_duration(path), 10.0, kFrame) << "GStreamer";

  const auto out =
      media_test::run({"node", std::string(PELMORA_SOURCE_DIR) + "/tests/engine/video_element.mjs",
                       PELMORA_SOURCE_DIR, path.string()});
  const auto chromium = nlohmann::json::parse(out.out, nullptr, false);
  ASSERT_TRUE(chromium.is_object()) << out.out;
  EXPECT_NEAR(chromium["duration"].get<double>(), 10.0, kFrame) << "Chromium";
  ASSERT_EQ(chromium["seeks"].size(), 2u);
  for (const auto& seek : chromium["seeks"]) {
    EXPECT_NEAR(seek["landed"].get<double>(), seek["target"].get<double>(), kFrame) << seek;
    EXPECT_GE(seek["ready"].get<int>(), 2) << seek;  // the frame there is decoded
  }
}

}  // namespace
