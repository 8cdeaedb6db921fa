// A fragmented MP4 that says how long it is while it is being written. Its header gets a
// movie-extends header (mehd) whose duration is written over in place as fragments reach the
// file, so that a reader which takes the length from the header (GStreamer does) shows what a
// file cut off by a crash holds, not the length of its first fragment.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

// The header moov (the whole box) with a mehd of duration 0 as the first box of its mvex.
struct RunningHeader {
  std::vector<uint8_t> moov;
  size_t duration_at = 0;  // where the mehd's 64-bit duration lies in `moov`
};
// Raises hresult_error (E_FAIL) when `moov` is not the header of a fragmented file.
RunningHeader with_running_duration(std::span<const uint8_t> moov);

// The movie's length through the fragments written so far.
class FragmentClock {
 public:
  // `moov` is the header moov, whole. Raises hresult_error (E_FAIL) on a box it cannot read.
  explicit FragmentClock(std::span<const uint8_t> moov);
  // Takes the next fragment's header (a whole moof box) and answers how long the movie lasts
  // through it: where its longest track ends, in the movie's time scale (rounded up). Raises
  // on a box it cannot read.
  uint64_t add(std::span<const uint8_t> moof);

 private:
  struct Track {
    uint32_t scale = 0;
    uint32_t default_duration = 0;
    uint64_t end = 0;  // in the track's time scale
  };
  uint32_t movie_scale_ = 0;
  std::map<uint32_t, Track> tracks_;
  uint64_t duration_ = 0;
};
