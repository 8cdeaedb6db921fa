/*
 * Reads MP4 boxes out of a byte span and decodes the header, track and fragment fields held in
 * them. children splits a span into boxes, find and require pick one by type, and the readers walk
 * its payload through Fields, which moves forward with each read. Defaults flow from read_trex
 * through read_tfhd into read_trun, each step overriding what the file states. Malformed sizes and
 * short payloads raise E_FAIL through check.
 */
#include "mp4_boxes.h"

#include <limits>

#include "hresult_error.h"

namespace mp4box {

std::span<const uint8_t> Fields::bytes(size_t count) {
  // Compared with what is left rather than by adding to at_, so a huge count cannot overflow and
  // slip through.
  check(count <= bytes_.size() - at_);
  at_ += count;
  return bytes_.subspan(at_ - count, count);
}

uint64_t read_be(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  // Most significant byte first: 00 00 01 02 gives 0x102, which is 258.
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

uint64_t Fields::take(size_t count) {
  return read_be(bytes(count).data(), static_cast<int>(count));
}

std::optional<BoxHeader> read_box_header(std::span<const uint8_t> bytes) {
  // Too few bytes for a header answer nullopt, while an impossible size raises.
  if (bytes.size() < 8) return std::nullopt;
  BoxHeader header;
  header.size = read_be(bytes.data(), 4);
  header.type = static_cast<uint32_t>(read_be(bytes.data() + 4, 4));
  if (header.size == 1) {
    // A 32-bit size of 1 means the real size follows the type as 64 bits, making the header 16
    // bytes long.
    if (bytes.size() < 16) return std::nullopt;
    header.size = read_be(bytes.data() + 8, 8);
    header.header_size = 16;
    check(header.size >= header.header_size);  // a 64-bit size is never left to the end
  }
  check(header.size == 0 || header.size >= header.header_size);
  return header;
}

std::vector<Box> children(std::span<const uint8_t> bytes) {
  std::vector<Box> boxes;
  for (size_t at = 0; at < bytes.size();) {
    const auto header = read_box_header(bytes.subspan(at));
    check(header.has_value());
    const uint64_t size = header->size == 0 ? bytes.size() - at : header->size;  // to the end
    // With 20 bytes left, size 0 becomes 20 and size 24 raises. A size of at least the header also
    // means `at` moves on each turn, so the loop ends.
    check(size >= header->header_size && size <= bytes.size() - at);
    // Both spans point into the caller's bytes, which must outlive the boxes.
    boxes.push_back({header->type, bytes.subspan(at, size),
                     bytes.subspan(at + header->header_size, size - header->header_size)});
    at += size;
  }
  return boxes;
}

const Box* find(const std::vector<Box>& boxes, uint32_t type) {
  for (const Box& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

const Box& require(const std::vector<Box>& boxes, uint32_t type) {
  const Box* box = find(boxes, type);
  check(box != nullptr);
  return *box;
}

uint32_t time_scale(const Box& box) {
  Fields fields(box.payload);
  // The top byte is the version. Version 1 stores the creation and modification times as 64-bit
  // values, so 16 bytes are skipped instead of 8.
  const bool long_fields = (fields.u32() >> 24) == 1;
  fields.bytes(long_fields ? 16 : 8);
  return fields.u32();
}

uint32_t track_id(const Box& tkhd) {
  Fields fields(tkhd.payload);
  const bool long_fields = (fields.u32() >> 24) == 1;
  // The track id follows the same two times.
  fields.bytes(long_fields ? 16 : 8);
  return fields.u32();
}

std::pair<uint32_t, SampleDefaults> read_trex(const Box& trex) {
  Fields fields(trex.payload);
  fields.u32();  // version and flags
  const uint32_t track = fields.u32();
  SampleDefaults defaults;
  defaults.description = fields.u32();
  defaults.duration = fields.u32();
  defaults.size = fields.u32();
  defaults.flags = fields.u32();
  return {track, defaults};
}

TrackFragmentHeader read_tfhd(const Box& tfhd, const SampleDefaults& track_defaults) {
  Fields fields(tfhd.payload);
  TrackFragmentHeader header;
  header.flags = fields.u32() & 0xFFFFFF;
  header.track = fields.u32();
  // Starts from the track's defaults; the optional fields below replace them one by one. They are
  // stored in this order and only when flagged, so the reads must not be reordered.
  header.defaults = track_defaults;
  if (header.flags & TrackFragmentHeader::kBaseDataOffset) header.base_offset = fields.u64();
  if (header.flags & 0x2) header.defaults.description = fields.u32();
  if (header.flags & 0x8) header.defaults.duration = fields.u32();
  if (header.flags & 0x10) header.defaults.size = fields.u32();
  if (header.flags & 0x20) header.defaults.flags = fields.u32();
  return header;
}

uint64_t read_tfdt(const Box& tfdt) {
  Fields fields(tfdt.payload);
  // The version is read first and decides whether the time takes 8 bytes or 4.
  return (fields.u32() >> 24) == 1 ? fields.u64() : fields.u32();
}

TrackRun read_trun(const Box& trun, const SampleDefaults& defaults) {
  Fields fields(trun.payload);
  const uint32_t flags = fields.u32() & 0xFFFFFF;
  const uint32_t count = fields.u32();
  TrackRun run;
  run.has_data_offset = (flags & 0x1) != 0;
  if (run.has_data_offset) run.data_offset = static_cast<int32_t>(fields.u32());
  // Flags 0x205 mean a data offset, then flags for the first sample, then a size per sample;
  // durations come from the defaults.
  const uint32_t first_flags = (flags & 0x4) ? fields.u32() : defaults.flags;
  for (uint32_t i = 0; i < count; ++i) {
    RunSample sample;
    sample.duration = (flags & 0x100) ? fields.u32() : defaults.duration;
    sample.size = (flags & 0x200) ? fields.u32() : defaults.size;
    sample.flags = i == 0 ? first_flags : defaults.flags;
    // Flags stored per sample win over both the first-sample flags and the defaults.
    if (flags & 0x400) sample.flags = fields.u32();
    // Read as signed, so an offset may be negative.
    if (flags & 0x800) sample.composition_offset = static_cast<int32_t>(fields.u32());
    run.samples.push_back(sample);
  }
  return run;
}

void Out::close(size_t at) {
  const size_t size = data_.size() - at;
  check(size <= std::numeric_limits<uint32_t>::max());
  // Writes the byte count from `at` to the end over the four bytes at `at`, big-endian: 300
  // becomes 00 00 01 2C.
  for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
}

}  // namespace mp4box
