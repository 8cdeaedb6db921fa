// The file a fragmented MP4 is written into, as libavformat's output. On its way to the file the
// header gains a running duration (mp4_running_duration.h), written over in place each time a
// fragment has reached the file whole. libavformat's positions past the header are shifted by
// the bytes that added; nothing it writes afterwards records a position of its own (fragments
// address their media from their own header, and no trailer index is asked for). A fragment
// that addresses its media otherwise fails the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp4_running_duration.h"

struct AVIOContext;

class Mp4OutputFile {
 public:
  // Creates or truncates the file, open for reading and writing. Raises hresult_error.
  explicit Mp4OutputFile(const std::string& path);
  // Puts out what the output still buffers, then closes the file.
  ~Mp4OutputFile();
  Mp4OutputFile(const Mp4OutputFile&) = delete;
  Mp4OutputFile& operator=(const Mp4OutputFile&) = delete;

  // The output to give libavformat (as its custom I/O); it stays this object's.
  AVIOContext* io() const { return io_; }
  // The file itself, whatever its name leads to by then: the name can go during a recording
  // (its folder removed or renamed) while the file lives on.
  int fd() const { return fd_; }

 private:
  static int write_packet(void* opaque, uint8_t* data, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);

  // Each answers 0 or an AVERROR code.
  int write(const uint8_t* data, size_t size);
  int gather_header(const uint8_t* data, size_t size);
  int put_header();
  int follow_fragments();
  int read_at(uint64_t offset, uint8_t* into, size_t size) const;
  int write_at(uint64_t offset, const uint8_t* data, size_t size);

  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  int64_t position_ = 0;  // libavformat's
  // Until the header (file type and moov) has come whole, it is gathered here.
  std::vector<uint8_t> header_;
  bool header_out_ = false;
  int64_t header_end_ = 0;  // libavformat's position where the header ends
  int64_t shift_ = 0;       // the bytes added to the header
  uint64_t end_ = 0;        // the file's end
  // Following the fragments: the next top-level box, the end of the one being written, the
  // header of a fragment whose media is not all written yet.
  std::optional<FragmentClock> clock_;
  uint64_t duration_at_ = 0;
  uint64_t claimed_ = 0;
  uint64_t cursor_ = 0;
  uint64_t box_end_ = 0;
  std::vector<uint8_t> fragment_;
};
