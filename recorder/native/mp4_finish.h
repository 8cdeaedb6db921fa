// Turns a finished fragmented MP4 into a standard one in place: the media stays where the
// fragments put it, a full index (moov) is appended, and everything the recording wrote becomes
// one mdat, so the file is ftyp, mdat, moov. No media is copied: the cost grows only with the
// number of fragments (a few tens of milliseconds for ten minutes), plus putting on the disk
// what the page cache still holds of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes to write at an offset of the file.
struct FileWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  // Everything written to the file before must be on the disk before this write is made.
  bool sync_first = false;
};

// The writes, in order, that finish the fragmented MP4 open as `fd`; a file cut off after any
// of them, or left by a power cut with any of them on the disk as `sync_first` orders, still
// plays whole. Empty when the file holds no fragment. Raises hresult_error when
// the file cannot be read or is not a fragmented MP4 as the muxer writes it.
std::vector<FileWrite> plan_mp4_finish(int fd);

// Plans and makes the writes. An index that cannot be appended in full (a full disk) is cut off
// again, leaving the fragmented file as it was; the error is raised.
void finish_fragmented_mp4(const std::string& path);
// The same on the file open as `fd` (read and write), which the call leaves open.
void finish_fragmented_mp4(int fd);
