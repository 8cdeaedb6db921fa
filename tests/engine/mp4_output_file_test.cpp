// The file a fragmented MP4 is written into: its header gains a movie-extends header (mehd) on
// the way to the file, whose duration takes in a fragment only once the fragment's media is all
// in the file, and every position after the header moves by the bytes that adds. Driven here as
// libavformat drives it, through its output, with hand-made boxes in small pieces.
#include "recorder/native/mp4_output_file.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "recorder/native/av_error.h"

namespace {

using media_test::TempDir;

std::string be(uint64_t value, int count) {
  std::string out;
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

std::string box(const std::string& type, const std::string& payload) {
  return be(8 + payload.size(), 4) + type + payload;
}

std::string full_box(const std::string& type, int version, uint32_t flags,
                     const std::string& payload) {
  return box(type, be(uint64_t(version) << 24 | flags, 4) + payload);
}

constexpr uint32_t kMovieScale = 1'000;
constexpr uint32_t kTrackScale = 90'000;
constexpr uint32_t kSampleDuration = 3'000;  // the track's default: a thirtieth of a second

const std::string kFileType = box("ftyp", "isom" + be(0x200, 4) + "isomiso2mp41");

// The header's moov, as the muxer writes it: no sample yet, the track's defaults in mvex, and
// `padding` bytes of a free box to make it as large as a test needs.
std::string header_moov(size_t padding = 0) {
  const std::string mvhd =
      full_box("mvhd", 0, 0, be(0, 8) + be(kMovieScale, 4) + be(0, 4) + std::string(80, '\0'));
  const std::string tkhd = full_box("tkhd", 0, 3, be(0, 8) + be(1, 4) + std::string(68, '\0'));
  const std::string mdhd =
      full_box("mdhd", 0, 0, be(0, 8) + be(kTrackScale, 4) + be(0, 4) + be(0x55C4, 4));
  const std::string trak = box("trak", tkhd + box("mdia", mdhd));
  const std::string trex =
      full_box("trex", 0, 0, be(1, 4) + be(1, 4) + be(kSampleDuration, 4) + be(0, 4) + be(0, 4));
  std::string moov = mvhd + trak + box("mvex", trex);
  if (padding > 0) moov += box("free", std::string(padding, 'p'));
  return box("moov", moov);
}

// The same moov as the file holds it: a mehd (version 1, a 64-bit duration) first in its mvex.
std::string running_moov(uint64_t duration, size_t padding = 0) {
  std::string moov = header_moov(padding);
  const std::string mehd = full_box("mehd", 1, 0, be(duration, 8));
  const size_t mvex = moov.find("mvex") - 4;
  moov.insert(mvex + 8, mehd);
  for (const size_t at : {size_t{0}, mvex}) {  // the moov and the mvex grow by the mehd
    uint64_t size = 0;
    for (size_t i = at; i < at + 4; ++i) size = size << 8 | static_cast<uint8_t>(moov[i]);
    moov.replace(at, 4, be(size + mehd.size(), 4));
  }
  return moov;
}

struct FragmentShape {
  uint32_t tfhd_flags = 0x020000;  // default-base-is-moof
  bool data_offset = true;         // the run says where its media lies
};

// One fragment: `samples` samples of `sample_size` bytes, decoded from `start` (track time),
// its header (moof) followed by its media (mdat).
std::string fragment(uint64_t start, uint32_t samples, uint32_t sample_size,
                     FragmentShape shape = {}) {
  const auto moof_with = [&](uint32_t offset) {
    std::string tfhd = be(1, 4);
    if (shape.tfhd_flags & 0x1) tfhd += be(0, 8);  // base data offset
    std::string trun = be(samples, 4);
    if (shape.data_offset) trun += be(offset, 4);
    for (uint32_t i = 0; i < samples; ++i) trun += be(sample_size, 4);
    const std::string traf = box(
        "traf", full_box("tfhd", 0, shape.tfhd_flags, tfhd) + full_box("tfdt", 1, 0, be(start, 8)) +
                    full_box("trun", 0, 0x200 | (shape.data_offset ? 0x1 : 0), trun));
    return box("moof", full_box("mfhd", 0, 0, be(1, 4)) + traf);
  };
  const std::string moof = moof_with(static_cast<uint32_t>(moof_with(0).size() + 8));
  std::string media;
  for (uint32_t i = 0; i < samples * sample_size; ++i) media.push_back(static_cast<char>(i * 7));
  return moof + box("mdat", media);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The mehd's duration in the file, which begins with `kFileType`.
uint64_t claimed(const std::string& file) {
  const size_t at = file.find("mehd");
  if (at == std::string::npos) return UINT64_MAX;
  uint64_t value = 0;
  for (size_t i = at + 8; i < at + 16 && i < file.size(); ++i)
    value = value << 8 | static_cast<uint8_t>(file[i]);
  return value;
}

// Hands `bytes` to the output in pieces of `piece`, each put out at once, as a muxer that
// flushes after every write; `after` is told how many bytes have gone when each piece is out.
void put(AVIOContext* io, const std::string& bytes, size_t piece,
         const std::function<void(size_t)>& after = {}) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t count = std::min(piece, bytes.size() - at);
    avio_write(io, reinterpret_cast<const unsigned char*>(bytes.data() + at),
               static_cast<int>(count));
    avio_flush(io);
    if (after) after(at + count);
  }
}

TEST(Mp4OutputFile, DurationTakesInAFragmentOnlyOnceItsMediaIsAllInTheFile) {
  TempDir dir;
  const auto path = dir.path() / "out.mp4";
  // Half a second, then a second: 15 samples of a thirtieth each.
  const std::string first = fragment(0, 15, 40);
  const std::string second = fragment(15 * kSampleDuration, 15, 40);
  const std::string header = kFileType + header_moov();
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Mp4OutputFile output(path.string());
    put(output.io(), header, piece);
    ASSERT_EQ(read_bytes(path), kFileType + running_moov(0));

    uint64_t duration = 0;
    for (const auto& [bytes, lasts] : {std::pair{first, uint64_t{500}}, {second, uint64_t{1000}}}) {
      put(output.io(), bytes, piece, [&](size_t written) {
        // Claimed with its media's last byte, not before.
        if (written == bytes.size()) duration = lasts;
        ASSERT_EQ(claimed(read_bytes(path)), duration) << written << " of " << bytes.size();
      });
    }
    EXPECT_EQ(output.io()->error, 0);
    // Everything after the header lies where it came, 20 bytes further on.
    EXPECT_EQ(read_bytes(path), kFileType + running_moov(1000) + first + second);
  }
}

TEST(Mp4OutputFile, HeaderLargerThanTheOutputBufferComesOutWholeWithItsDuration) {
  TempDir dir;
  const auto path = dir.path() / "out.mp4";
  constexpr size_t kPadding = 48 * 1024;  // the output buffer holds 32 KiB
  const std::string moov = header_moov(kPadding);
  ASSERT_GT(moov.size(), 32u * 1024);
  Mp4OutputFile output(path.string());
  AVIOContext* io = output.io();

  // As the muxer writes it: the file type, then the moov with its size left to be filled in,
  // its body in writes of a few kilobytes, and then the size, written back over.
  put(io, kFileType + be(0, 4) + moov.substr(4), 5'000);
  EXPECT_EQ(read_bytes(path), "") << "the header went out before it was whole";
  const int64_t end = avio_tell(io);
  ASSERT_EQ(avio_seek(io, static_cast<int64_t>(kFileType.size()), SEEK_SET),
            static_cast<int64_t>(kFileType.size()));
  put(io, moov.substr(0, 4), 4);
  ASSERT_EQ(avio_seek(io, end, SEEK_SET), end);
  EXPECT_EQ(read_bytes(path), kFileType + running_moov(0, kPadding));

  const std::string next = fragment(0, 15, 40);
  put(io, next, 1'000);
  EXPECT_EQ(io->error, 0);
  EXPECT_EQ(read_bytes(path), kFileType + running_moov(500, kPadding) + next);
}

TEST(Mp4OutputFile, FragmentThatAddressesMediaFromElsewhereFailsTheWrite) {
  struct Case {
    const char* name;
    FragmentShape shape;
    bool fails;
  };
  const Case cases[] = {
      // Base offsets count from the file's start: after the header grew, they miss.
      {"a base data offset", {0x020000 | 0x1, true}, true},
      {"a base data offset alone", {0x1, true}, true},
      {"a run's data offset without default-base-is-moof", {0, true}, true},
      {"a run's data offset from its own moof", {0x020000, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "out.mp4";
    Mp4OutputFile output(path.string());
    const std::string first = fragment(0, 15, 40);
    put(output.io(), kFileType + header_moov() + first, 500);
    ASSERT_EQ(output.io()->error, 0);
    ASSERT_EQ(claimed(read_bytes(path)), 500u);

    put(output.io(), fragment(15 * kSampleDuration, 15, 40, c.shape), 500);
    const int error = output.io()->error;
    if (c.fails) {
      // The muxer sees the failure with its next call and the writer answers it as a failure.
      EXPECT_LT(error, 0);
      EXPECT_LT(hresult_from_averror(error), 0);
      EXPECT_EQ(claimed(read_bytes(path)), 500u);  // the fragment is never claimed
    } else {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(claimed(read_bytes(path)), 1000u);
    }
  }
}

}  // namespace
