#include "mp4_finish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hresult_error.h"
#include "mp4_boxes.h"
#include "mp4_index.h"
#include "positioned_io.h"

namespace {

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    check_errno(fd_ >= 0);
  }
  ~File() { close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void read_at(int fd, uint64_t offset, uint8_t* into, size_t count) {
  const auto read = positioned_io::read_at(fd, offset, into, count);
  check_errno_value(read.error);
  check(read.count == count);  // the file ended inside a box
}

void write_at(int fd, const FileWrite& write) {
  check_errno_value(
      positioned_io::write_at(fd, write.offset, write.bytes.data(), write.bytes.size()));
}

void put_be(std::vector<uint8_t>& out, uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_type(std::vector<uint8_t>& out, const char* type) {
  out.insert(out.end(), type, type + 4);
}

struct TopBox {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The boxes at the file's top level; each must lie whole in the file.
std::vector<TopBox> top_boxes(int fd, uint64_t file_size) {
  std::vector<TopBox> boxes;
  for (uint64_t at = 0; at < file_size;) {
    uint8_t bytes[16] = {};
    const size_t count = file_size - at >= 16 ? 16 : static_cast<size_t>(file_size - at);
    read_at(fd, at, bytes, count);
    const auto header = mp4box::read_box_header({bytes, count});
    check(header.has_value());  // the file ends inside a box header
    TopBox box;
    box.type = header->type;
    box.offset = at;
    box.size = header->size == 0 ? file_size - at : header->size;  // to the end of the file
    check(box.size >= header->header_size && box.size <= file_size - at);
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

std::vector<uint8_t> read_box(int fd, const TopBox& box) {
  std::vector<uint8_t> bytes(box.size);
  read_at(fd, box.offset, bytes.data(), bytes.size());
  return bytes;
}

// The file type of a plain MP4, in the 28 bytes that the fragmented one's takes.
std::vector<uint8_t> plain_file_type() {
  std::vector<uint8_t> out;
  put_be(out, 28, 4);
  put_type(out, "ftyp");
  put_type(out, "isom");
  put_be(out, 0x200, 4);
  for (const char* brand : {"isom", "iso2", "mp41"}) put_type(out, brand);
  return out;
}

}  // namespace

std::vector<FileWrite> plan_mp4_finish(int fd) {
  struct stat status {};
  check_errno(fstat(fd, &status) == 0);
  const auto file_size = static_cast<uint64_t>(status.st_size);
  const auto boxes = top_boxes(fd, file_size);

  const TopBox* header = nullptr;
  std::vector<FragmentHeader> fragments;
  for (const TopBox& box : boxes) {
    if (box.type == mp4box::fourcc("moov")) {
      check(header == nullptr);
      header = &box;
    } else if (box.type == mp4box::fourcc("moof")) {
      check(header != nullptr);
      fragments.push_back({box.offset, read_box(fd, box)});
    }
  }
  check(header != nullptr);
  if (fragments.empty()) return {};
  const std::vector<uint8_t> moov = read_box(fd, *header);
  // The 64-bit mdat header that takes its place below fits in it.
  check(header->size >= 16);

  std::vector<FileWrite> writes;
  // 1. The full index after everything. Readers take the first moov, so the file still plays
  //    as fragments, also with the index cut short.
  writes.push_back({file_size, indexed_moov(moov, fragments, file_size), false});

  // 2. Once the index is on the disk, one write turns the first header into the header of one
  //    mdat that runs up to the index: the file is then ftyp, mdat, moov, a plain MP4 whose
  //    samples lie where the fragments put them. The fragments' own headers stay inside the mdat
  //    as bytes that no index names, so a reader walks three boxes to the index, not two for
  //    every half second. When the file type lies just before, the same write gives it the
  //    plain brands. Without the sync the disk may take this small write before the index it
  //    sends readers to, and a power cut then leaves a file that plays nothing.
  FileWrite switch_over{header->offset, {}, true};
  if (header->offset == 28 && boxes.front().size == 28 &&
      boxes.front().type == mp4box::fourcc("ftyp")) {
    switch_over.offset = 0;
    switch_over.bytes = plain_file_type();
  }
  put_be(switch_over.bytes, 1, 4);
  put_type(switch_over.bytes, "mdat");
  put_be(switch_over.bytes, file_size - header->offset, 8);
  writes.push_back(std::move(switch_over));
  return writes;
}

void finish_fragmented_mp4(const std::string& path) {
  File file(path);
  finish_fragmented_mp4(file.fd());
}

void finish_fragmented_mp4(int fd) {
  const auto writes = plan_mp4_finish(fd);
  for (size_t i = 0; i < writes.size(); ++i) {
    try {
      if (writes[i].sync_first) check_errno(fdatasync(fd) == 0);
      write_at(fd, writes[i]);
    } catch (const hresult_error&) {
      if (i == 0) (void)!ftruncate(fd, static_cast<off_t>(writes[0].offset));
      throw;
    }
  }
}
