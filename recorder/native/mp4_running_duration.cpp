/*
 * Rewrites a fragmented file's moov so that its mvex opens with a duration field, and works out
 * from each moof the value to put there. Both halves read the same original moov:
 * with_running_duration yields new bytes and the field's offset, FragmentClock keeps each track's
 * scale, default duration and end. Fragments must be added in file order, since a track without a
 * decode time goes on from its stored end.
 */
#include "mp4_running_duration.h"

#include <algorithm>

#include "hresult_error.h"
#include "mp4_boxes.h"

using mp4box::Box;
using mp4box::children;
using mp4box::fourcc;
using mp4box::require;

namespace {

std::vector<Box> moov_children(std::span<const uint8_t> moov) {
  const auto top = children(moov);
  check(top.size() == 1 && top[0].type == fourcc("moov"));
  return children(top[0].payload);
}

}  // namespace

RunningHeader with_running_duration(std::span<const uint8_t> moov) {
  const auto boxes = moov_children(moov);
  // Without an mvex this raises, and Mp4OutputFile then writes the header as it came.
  check(mp4box::find(boxes, fourcc("mvex")) != nullptr);
  mp4box::Out out;
  RunningHeader header;
  const size_t at = out.open(fourcc("moov"));
  for (const Box& box : boxes) {
    if (box.type != fourcc("mvex")) {
      out.bytes(box.whole);
      continue;
    }
    // The movie-extends header comes first in its box; version 1 holds a 64-bit duration.
    const size_t extends = out.open(fourcc("mvex"));
    const size_t mehd = out.open_full(fourcc("mehd"), 1);
    // Counted from the moov's first byte; Mp4OutputFile adds the moov's own place in the file.
    header.duration_at = out.size();
    out.u64(0);
    out.close(mehd);
    // An mehd already present is dropped, so the new one stays the only one.
    for (const Box& inner : children(box.payload))
      if (inner.type != fourcc("mehd")) out.bytes(inner.whole);
    out.close(extends);
  }
  out.close(at);
  header.moov = out.take();
  return header;
}

FragmentClock::FragmentClock(std::span<const uint8_t> moov) {
  const auto boxes = moov_children(moov);
  movie_scale_ = mp4box::time_scale(require(boxes, fourcc("mvhd")));
  for (const Box& trak : boxes) {
    if (trak.type != fourcc("trak")) continue;
    const auto parts = children(trak.payload);
    const auto media = children(require(parts, fourcc("mdia")).payload);
    Track& track = tracks_[mp4box::track_id(require(parts, fourcc("tkhd")))];
    track.scale = mp4box::time_scale(require(media, fourcc("mdhd")));
    // add() divides by this scale, so zero must be refused here.
    check(track.scale > 0);
  }
  for (const Box& trex : children(require(boxes, fourcc("mvex")).payload)) {
    if (trex.type != fourcc("trex")) continue;
    const auto [id, defaults] = mp4box::read_trex(trex);
    const auto found = tracks_.find(id);
    check(found != tracks_.end());
    found->second.default_duration = defaults.duration;
  }
}

uint64_t FragmentClock::add(std::span<const uint8_t> moof) {
  const auto top = children(moof);
  check(top.size() == 1 && top[0].type == fourcc("moof"));
  for (const Box& traf : children(top[0].payload)) {
    if (traf.type != fourcc("traf")) continue;
    const auto boxes = children(traf.payload);
    const Box& tfhd = require(boxes, fourcc("tfhd"));
    // This first reading only yields the track id, which picks the default duration that the
    // second reading starts from.
    const auto found = tracks_.find(mp4box::read_tfhd(tfhd, {}).track);
    check(found != tracks_.end());
    Track& track = found->second;
    mp4box::SampleDefaults defaults;
    defaults.duration = track.default_duration;
    defaults = mp4box::read_tfhd(tfhd, defaults).defaults;
    // A fragment starts where its decode time says; one without starts where the last ended.
    if (const Box* tfdt = mp4box::find(boxes, fourcc("tfdt"))) track.end = mp4box::read_tfdt(*tfdt);
    for (const Box& trun : boxes) {
      if (trun.type != fourcc("trun")) continue;
      for (const auto& sample : mp4box::read_trun(trun, defaults).samples)
        track.end += sample.duration;
    }
    // Rounded up: an end of 1001 at scale 30000 with a movie scale of 1000 gives 1030999 / 30000 =
    // 34. The product can exceed 64 bits, hence the 128-bit type.
    const auto ends = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(track.end) * movie_scale_ + track.scale - 1) / track.scale);
    // The maximum keeps the answer from shrinking when a shorter track or an earlier decode time
    // follows.
    duration_ = std::max(duration_, ends);
  }
  return duration_;
}
