// The boxes an MP4 file is made of: big-endian fields read in order, the boxes inside a box,
// and a box tree written front to back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace mp4box {

constexpr uint32_t fourcc(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}

// The big-endian number in the `count` bytes at `bytes` (at most 8).
uint64_t read_be(const uint8_t* bytes, int count);

// Big-endian fields of one box's payload, read in order; running past the end raises
// hresult_error (E_FAIL).
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  std::span<const uint8_t> bytes(size_t count);
  std::span<const uint8_t> rest() { return bytes(bytes_.size() - at_); }

 private:
  uint64_t take(size_t count);

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// The header every box begins with.
struct BoxHeader {
  uint32_t type = 0;
  uint64_t header_size = 8;  // 16 where the size is 64-bit
  // The whole box, header included. 0 where the header says that the box runs to the end of the
  // file, or, in a file still being written, that its size is not filled in yet: which of the
  // two is for the caller to say.
  uint64_t size = 0;
};

// The header at the start of `bytes`; nothing while they are too few to hold it (8 bytes, 16
// with a 64-bit size). Raises hresult_error (E_FAIL) on a size too small for the header itself.
std::optional<BoxHeader> read_box_header(std::span<const uint8_t> bytes);

struct Box {
  uint32_t type = 0;
  std::span<const uint8_t> whole;  // header included
  std::span<const uint8_t> payload;
};

// The boxes that `bytes` holds, in order; a box that does not fit raises.
std::vector<Box> children(std::span<const uint8_t> bytes);

const Box* find(const std::vector<Box>& boxes, uint32_t type);
// As find, but a missing box raises.
const Box& require(const std::vector<Box>& boxes, uint32_t type);

// The time scale of a mvhd or mdhd box.
uint32_t time_scale(const Box& box);
// The track id of a tkhd box.
uint32_t track_id(const Box& tkhd);

// What a track's samples are where a fragment does not say: the defaults of a trex box, or
// those over which a tfhd box sets its own.
struct SampleDefaults {
  uint32_t description = 1;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

// A trex box: its track and the track's defaults.
std::pair<uint32_t, SampleDefaults> read_trex(const Box& trex);

// A track fragment's header (tfhd).
struct TrackFragmentHeader {
  // Where the fragment's data offsets count from: a position in the file, or its own moof.
  static constexpr uint32_t kBaseDataOffset = 0x1;
  static constexpr uint32_t kDefaultBaseIsMoof = 0x20000;

  uint32_t track = 0;
  uint32_t flags = 0;
  uint64_t base_offset = 0;  // when flags has kBaseDataOffset
  SampleDefaults defaults;   // the track's, with what the header sets
};
TrackFragmentHeader read_tfhd(const Box& tfhd, const SampleDefaults& track_defaults);

// A track fragment's decode time (tfdt), in the track's time scale.
uint64_t read_tfdt(const Box& tfdt);

// One sample of a track run (trun).
struct RunSample {
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
  int32_t composition_offset = 0;
};
struct TrackRun {
  bool has_data_offset = false;
  int32_t data_offset = 0;  // from the fragment's base
  std::vector<RunSample> samples;
};
TrackRun read_trun(const Box& trun, const SampleDefaults& defaults);

// A box tree written front to back; each box's size is filled in when it closes.
class Out {
 public:
  void u16(uint16_t value) { put(value, 2); }
  void u32(uint32_t value) { put(value, 4); }
  void u64(uint64_t value) { put(value, 8); }
  void bytes(std::span<const uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
  }
  size_t open(uint32_t type) {
    const size_t at = data_.size();
    u32(0);
    u32(type);
    return at;
  }
  size_t open_full(uint32_t type, uint8_t version, uint32_t flags = 0) {
    const size_t at = open(type);
    u32(uint32_t{version} << 24 | flags);
    return at;
  }
  // Raises when the box has grown past what a 32-bit size holds.
  void close(size_t at);
  size_t size() const { return data_.size(); }
  std::vector<uint8_t> take() { return std::move(data_); }

 private:
  void put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) data_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  std::vector<uint8_t> data_;
};

}  // namespace mp4box
