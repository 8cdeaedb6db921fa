#include "mp4_output_file.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "hresult_error.h"
#include "mp4_boxes.h"
#include "positioned_io.h"

namespace {

// What libavformat buffers before it hands bytes over, as its own file output does.
constexpr int kBufferSize = 32 * 1024;
// A fragment header larger than this is not one the muxer wrote: the duration stops following.
constexpr uint64_t kLargestFragmentHeader = 16 * 1024 * 1024;

// Where the moov lies when `bytes` begin with a file type and a whole moov: {begin, end}; {0, 0}
// while it is still coming; nothing when the file does not begin so.
std::optional<std::pair<uint64_t, uint64_t>> header_moov(std::span<const uint8_t> bytes) {
  // The size of the box of `type` at `at`: 0 while it is still coming (its size not filled in
  // yet); nothing where another box, or none that can be read, stands there.
  const auto box_at = [&](uint64_t at, uint32_t type) -> std::optional<uint64_t> {
    if (bytes.size() < at) return 0;
    std::optional<mp4box::BoxHeader> header;
    try {
      header = mp4box::read_box_header(bytes.subspan(at));
    } catch (const hresult_error&) {
      return std::nullopt;
    }
    if (!header) return 0;
    if (header->type != type) return std::nullopt;
    return header->size;
  };
  const auto file_type = box_at(0, mp4box::fourcc("ftyp"));
  if (!file_type) return std::nullopt;
  if (*file_type == 0) return std::make_pair(uint64_t{0}, uint64_t{0});
  const auto moov = box_at(*file_type, mp4box::fourcc("moov"));
  if (!moov) return std::nullopt;
  if (*moov == 0 || bytes.size() < *file_type + *moov)
    return std::make_pair(uint64_t{0}, uint64_t{0});
  return std::make_pair(*file_type, *file_type + *moov);
}

// Whether every track fragment of `moof` (the whole box) counts its data offsets from the moof
// itself, as the muxer writes them when asked for default-base-is-moof: such a fragment still
// finds its media after the header before it has grown. A base data offset counts from the
// file's start and would miss it; a run's offset in any other form is not one this output
// vouches for. Raises on a box it cannot read.
bool addressed_from_itself(std::span<const uint8_t> moof) {
  using mp4box::fourcc;
  using mp4box::TrackFragmentHeader;
  const auto top = mp4box::children(moof);
  check(top.size() == 1 && top[0].type == fourcc("moof"));
  for (const mp4box::Box& traf : mp4box::children(top[0].payload)) {
    if (traf.type != fourcc("traf")) continue;
    const auto boxes = mp4box::children(traf.payload);
    const TrackFragmentHeader header =
        mp4box::read_tfhd(mp4box::require(boxes, fourcc("tfhd")), {});
    if (header.flags & TrackFragmentHeader::kBaseDataOffset) return false;
    if (header.flags & TrackFragmentHeader::kDefaultBaseIsMoof) continue;
    for (const mp4box::Box& trun : boxes)
      if (trun.type == fourcc("trun") && mp4box::read_trun(trun, header.defaults).has_data_offset)
        return false;
  }
  return true;
}

}  // namespace

Mp4OutputFile::Mp4OutputFile(const std::string& path)
    : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
  check_errno(fd_ >= 0);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer != nullptr) {
    io_ = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &write_packet, &seek);
    if (io_ == nullptr) av_free(buffer);
  }
  if (io_ == nullptr) {
    close(fd_);
    throw hresult_error(hresult::E_OUTOFMEMORY);
  }
}

Mp4OutputFile::~Mp4OutputFile() {
  avio_flush(io_);
  // A header that never came whole is kept as it came.
  if (!header_out_ && !header_.empty()) (void)write_at(0, header_.data(), header_.size());
  av_freep(&io_->buffer);
  avio_context_free(&io_);
  close(fd_);
}

int Mp4OutputFile::write_packet(void* opaque, uint8_t* data, int size) {
  try {
    return static_cast<Mp4OutputFile*>(opaque)->write(data, static_cast<size_t>(size));
  } catch (...) {  // nothing may pass through libavformat
    return AVERROR(ENOMEM);
  }
}

int64_t Mp4OutputFile::seek(void* opaque, int64_t offset, int whence) {
  auto& self = *static_cast<Mp4OutputFile*>(opaque);
  const auto size = self.header_out_ ? static_cast<int64_t>(self.end_) - self.shift_
                                     : static_cast<int64_t>(self.header_.size());
  if (whence == AVSEEK_SIZE) return size;
  int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      target += self.position_;
      break;
    case SEEK_END:
      target += size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // The header on the file is no longer the one the muxer wrote: what it would write back into
  // it would land in the wrong place.
  if (target < self.header_end_) return AVERROR(ESPIPE);
  self.position_ = target;
  return target;
}

int Mp4OutputFile::write(const uint8_t* data, size_t size) {
  if (!header_out_) return gather_header(data, size);
  if (const int failed = write_at(position_ + shift_, data, size); failed < 0) return failed;
  position_ += static_cast<int64_t>(size);
  end_ = std::max(end_, static_cast<uint64_t>(position_ + shift_));
  return follow_fragments();
}

int Mp4OutputFile::gather_header(const uint8_t* data, size_t size) {
  const auto at = static_cast<size_t>(position_);
  if (header_.size() < at + size) header_.resize(at + size);
  std::memcpy(header_.data() + at, data, size);
  position_ += static_cast<int64_t>(size);
  const auto moov = header_moov(header_);
  if (moov && moov->second == 0) return 0;  // not all there yet
  if (moov) {
    try {
      const std::span<const uint8_t> box(header_.data() + moov->first, moov->second - moov->first);
      RunningHeader running = with_running_duration(box);
      clock_.emplace(box);
      std::vector<uint8_t> bytes(header_.begin(), header_.begin() + moov->first);
      bytes.insert(bytes.end(), running.moov.begin(), running.moov.end());
      bytes.insert(bytes.end(), header_.begin() + moov->second, header_.end());
      shift_ = static_cast<int64_t>(running.moov.size() - box.size());
      duration_at_ = moov->first + running.duration_at;
      header_end_ = static_cast<int64_t>(moov->second);
      cursor_ = moov->second + shift_;
      header_ = std::move(bytes);
    } catch (const hresult_error&) {
      clock_.reset();  // a header of another shape goes out as it is, without a running duration
      shift_ = 0;
      header_end_ = 0;
    }
  }
  return put_header();
}

int Mp4OutputFile::put_header() {
  if (const int failed = write_at(0, header_.data(), header_.size()); failed < 0) return failed;
  header_out_ = true;
  end_ = header_.size();
  header_.clear();
  header_.shrink_to_fit();
  return follow_fragments();
}

// A fragment is its header (moof) followed by its media (mdat): once the media is written whole,
// the header's duration grows to take the fragment in, never before, so that a file cut off at
// any moment claims no more than it holds.
int Mp4OutputFile::follow_fragments() {
  while (clock_ && cursor_ + 8 <= end_ && box_end_ <= end_) {
    uint8_t head[16] = {};
    const size_t want = cursor_ + 16 <= end_ ? 16 : 8;
    if (const int failed = read_at(cursor_, head, want); failed < 0) return failed;
    std::optional<mp4box::BoxHeader> header;
    try {
      header = mp4box::read_box_header({head, want});
    } catch (const hresult_error&) {
      clock_.reset();
      return 0;
    }
    if (!header) return 0;            // its 64-bit size is still coming
    if (header->size == 0) return 0;  // the muxer has yet to fill it in
    const uint64_t size = header->size;
    box_end_ = cursor_ + size;
    if (box_end_ > end_) return 0;
    if (header->type == mp4box::fourcc("moof")) {
      if (size > kLargestFragmentHeader) {
        clock_.reset();
        return 0;
      }
      fragment_.resize(size);
      if (const int failed = read_at(cursor_, fragment_.data(), size); failed < 0) return failed;
      bool addressed_from_moof = false;
      try {
        addressed_from_moof = addressed_from_itself(fragment_);
      } catch (const hresult_error&) {
        clock_.reset();
        return 0;
      }
      // Its media would be looked for where the header's growth has moved other bytes: the
      // recording fails rather than leave a file that plays the wrong bytes.
      if (!addressed_from_moof) return AVERROR_BUG;
    } else if (header->type == mp4box::fourcc("mdat") && !fragment_.empty()) {
      uint64_t duration = 0;
      try {
        duration = clock_->add(fragment_);
      } catch (const hresult_error&) {
        clock_.reset();
        return 0;
      }
      fragment_.clear();
      if (duration != claimed_) {
        mp4box::Out field;
        field.u64(duration);
        const std::vector<uint8_t> bytes = field.take();
        if (const int failed = write_at(duration_at_, bytes.data(), bytes.size()); failed < 0)
          return failed;
        claimed_ = duration;
      }
    }
    cursor_ = box_end_;
  }
  return 0;
}

int Mp4OutputFile::read_at(uint64_t offset, uint8_t* into, size_t size) const {
  const auto read = positioned_io::read_at(fd_, offset, into, size);
  if (read.error != 0) return AVERROR(read.error);
  // The bytes were written before they are read: a file that ends sooner was cut under us.
  return read.count == size ? 0 : AVERROR(EIO);
}

int Mp4OutputFile::write_at(uint64_t offset, const uint8_t* data, size_t size) {
  const int error = positioned_io::write_at(fd_, offset, data, size);
  return error == 0 ? 0 : AVERROR(error);
}
