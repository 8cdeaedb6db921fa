#include "mp4_finish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "hresult_error.h"
#include "mp4_index.h"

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
  while (count > 0) {
    const ssize_t got = pread(fd, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    check_errno(got >= 0);
    check(got > 0);  // the file ended inside a box
    into += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
}

void write_at(int fd, const FileWrite& write) {
  const uint8_t* from = write.bytes.data();
  size_t count = write.bytes.size();
  uint64_t offset = write.offset;
  while (count > 0) {
    const ssize_t put = pwrite(fd, from, count, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    check_errno(put > 0);
    from += put;
    offset += static_cast<uint64_t>(put);
    count -= static_cast<size_t>(put);
  }
}

uint64_t be(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

void put_be(std::vector<uint8_t>& out, uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_type(std::vector<uint8_t>& out, const char* type) {
  out.insert(out.end(), type, type + 4);
}

struct TopBox {
  char type[5] = {};
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The boxes at the file's top level; each must lie whole in the file.
std::vector<TopBox> top_boxes(int fd, uint64_t file_size) {
  std::vector<TopBox> boxes;
  for (uint64_t at = 0; at < file_size;) {
    uint8_t header[16] = {};
    check(file_size - at >= 8);
    read_at(fd, at, header, file_size - at >= 16 ? 16 : 8);
    TopBox box;
    std::memcpy(box.type, header + 4, 4);
    box.offset = at;
    box.size = be(header, 4);
    uint64_t header_size = 8;
    if (box.size == 1) {
      box.size = be(header + 8, 8);
      header_size = 16;
    } else if (box.size == 0) {
      box.size = file_size - at;
    }
    check(box.size >= header_size && box.size <= file_size - at);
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
  std::vector<uint64_t> skipped;  // boxes that only fragment readers need
  for (const TopBox& box : boxes) {
    const std::string type = box.type;
    if (type == "moov") {
      check(header == nullptr);
      header = &box;
    } else if (type == "moof") {
      check(header != nullptr);
      fragments.push_back({box.offset, read_box(fd, box)});
      skipped.push_back(box.offset);
    } else if (type == "mfra") {
      skipped.push_back(box.offset);
    }
  }
  check(header != nullptr);
  if (fragments.empty()) return {};
  const std::vector<uint8_t> moov = read_box(fd, *header);
  // The header's own box header is 8 bytes, followed by at least 8 more (its mvhd's header).
  check(be(moov.data(), 4) == header->size && header->size >= 16);

  std::vector<FileWrite> writes;
  // 1. The full index after everything. Readers take the first moov, so the file still plays
  //    as fragments, also with the index cut short.
  writes.push_back({file_size, indexed_moov(moov, fragments, file_size)});

  // 2. One write turns everything from the first header to the old end into one box to skip:
  //    the file is now a standard MP4 whose media lies inside that box.
  FileWrite hide_all{header->offset, {}};
  put_be(hide_all.bytes, 1, 4);
  put_type(hide_all.bytes, "free");
  put_be(hide_all.bytes, file_size - header->offset, 8);
  writes.push_back(std::move(hide_all));

  // 3. Inside it, unseen, each fragment header and the fragments' random-access index become
  //    boxes to skip of their own.
  for (uint64_t offset : skipped) {
    FileWrite skip{offset + 4, {}};
    put_type(skip.bytes, "free");
    writes.push_back(std::move(skip));
  }

  // 4. The big box shrinks back to the first header alone, which brings the media back to the
  //    top level in its mdat boxes; the file type names the plain brands where it can.
  FileWrite uncover{header->offset, {}};
  if (header->offset == 28 && boxes.front().size == 28 &&
      std::string(boxes.front().type) == "ftyp") {
    uncover.offset = 0;
    uncover.bytes = plain_file_type();
  }
  put_be(uncover.bytes, header->size, 4);
  put_type(uncover.bytes, "free");
  uncover.bytes.insert(uncover.bytes.end(), moov.begin() + 8, moov.begin() + 16);
  writes.push_back(std::move(uncover));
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
      write_at(fd, writes[i]);
    } catch (const hresult_error&) {
      if (i == 0) (void)!ftruncate(fd, static_cast<off_t>(writes[0].offset));
      throw;
    }
  }
}
