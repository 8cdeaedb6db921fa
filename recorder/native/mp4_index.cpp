#include "mp4_index.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>

#include "hresult_error.h"
#include "mp4_boxes.h"

namespace {

using mp4box::Box;
using mp4box::children;
using mp4box::Fields;
using mp4box::find;
using mp4box::fourcc;
using mp4box::Out;
using mp4box::read_tfdt;
using mp4box::read_tfhd;
using mp4box::read_trex;
using mp4box::read_trun;
using mp4box::require;
using mp4box::RunSample;
using mp4box::SampleDefaults;
using mp4box::time_scale;
using mp4box::track_id;
using mp4box::TrackFragmentHeader;
using mp4box::TrackRun;

constexpr uint32_t kNonSyncSample = 0x10000;  // sample flag: not a random-access point

// Where the first sample of a run of samples lies, and how many follow it there.
struct Chunk {
  uint64_t offset = 0;
  uint32_t samples = 0;
  uint32_t description = 1;
};

// One track's samples gathered from its fragments, in decoding order.
struct Track {
  SampleDefaults defaults;  // from the header's trex
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> durations;
  std::vector<int32_t> composition_offsets;
  std::vector<uint32_t> sync;  // sample numbers from 1
  std::vector<Chunk> chunks;
  uint64_t last_time = 0;  // decode time of the last sample
  uint64_t end_time = 0;   // and where it ends
};

uint32_t checked_u32(uint64_t value) {
  check(value <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(value);
}

// Adds one track fragment's samples. `data_end` is where the previous track fragment's data
// ended (the base of one that names none).
void read_track_fragment(const Box& traf, uint64_t moof_offset, uint64_t file_size,
                         std::map<uint32_t, Track>& tracks, uint64_t& data_end) {
  const auto boxes = children(traf.payload);
  const Box& tfhd = require(boxes, fourcc("tfhd"));
  const auto found = tracks.find(read_tfhd(tfhd, {}).track);
  check(found != tracks.end());
  Track& track = found->second;
  const TrackFragmentHeader header = read_tfhd(tfhd, track.defaults);
  uint64_t base = data_end;
  if (header.flags & TrackFragmentHeader::kBaseDataOffset) {
    base = header.base_offset;
  } else if (header.flags & TrackFragmentHeader::kDefaultBaseIsMoof) {
    base = moof_offset;
  }

  // A fragment's decode time places it on the time line: where the fragment before it ended
  // short of it (or ran past it), that fragment's last sample takes up the difference, as a
  // reader of the fragments sees it.
  if (const Box* tfdt = find(boxes, fourcc("tfdt"))) {
    const uint64_t time = read_tfdt(*tfdt);
    if (track.sizes.empty()) {
      check(time == 0);  // a standard index starts every track at 0
    } else {
      check(time >= track.last_time);
      track.durations.back() = checked_u32(time - track.last_time);
    }
    track.end_time = time;
  }

  uint64_t next_data = base;
  for (const Box& trun : boxes) {
    if (trun.type != fourcc("trun")) continue;
    const TrackRun run = read_trun(trun, header.defaults);
    if (run.has_data_offset) next_data = base + run.data_offset;
    const auto count = checked_u32(run.samples.size());
    const Chunk chunk = {next_data, count, header.defaults.description};
    for (const RunSample& sample : run.samples) {
      track.sizes.push_back(sample.size);
      track.durations.push_back(sample.duration);
      track.composition_offsets.push_back(sample.composition_offset);
      if (!(sample.flags & kNonSyncSample)) track.sync.push_back(checked_u32(track.sizes.size()));
      track.last_time = track.end_time;
      track.end_time += sample.duration;
      next_data += sample.size;
    }
    check(next_data <= file_size);  // every sample lies in the file
    if (count > 0) track.chunks.push_back(chunk);
  }
  data_end = next_data;
}

// Rounded up: an edit that ended short of its media's end would cut off the last sample.
uint64_t rescale(uint64_t value, uint32_t to, uint32_t from) {
  check(from > 0);
  return static_cast<uint64_t>((static_cast<unsigned __int128>(value) * to + from - 1) / from);
}

// Writes a mvhd, tkhd or mdhd box with `duration`: version 1 only where version 0 cannot hold
// it. `between` is the number of bytes between the modification time and the duration (the
// time scale, or the track id and a reserved field), replaced by `new_between` when given.
void write_with_duration(Out& out, const Box& box, size_t between, uint64_t duration,
                         std::span<const uint8_t> new_between = {}) {
  Fields fields(box.payload);
  const uint32_t version_flags = fields.u32();
  const bool long_fields = (version_flags >> 24) == 1;
  const uint64_t created = long_fields ? fields.u64() : fields.u32();
  const uint64_t modified = long_fields ? fields.u64() : fields.u32();
  const auto middle = fields.bytes(between);
  fields.bytes(long_fields ? 8 : 4);  // the old duration
  const auto rest = fields.rest();
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  const bool version1 = long_fields || duration > kMax;
  const size_t at = out.open_full(box.type, version1 ? 1 : 0, version_flags & 0xFFFFFF);
  if (version1) {
    out.u64(created);
    out.u64(modified);
  } else {
    out.u32(static_cast<uint32_t>(created));
    out.u32(static_cast<uint32_t>(modified));
  }
  out.bytes(new_between.empty() ? middle : new_between);
  if (version1) {
    out.u64(duration);
  } else {
    out.u32(static_cast<uint32_t>(duration));
  }
  out.bytes(rest);
  out.close(at);
}

struct Edit {
  uint64_t duration = 0;  // movie time scale
  int64_t media_time = 0;
  uint32_t rate = 0x10000;
};

// The movie's time scales: the header's, and the one the index is written in.
struct MovieScale {
  uint32_t header = 0;
  uint32_t index = 0;
};

// The edit list of a track header written before any sample was known: an edit of no duration
// runs to the end of the media, which is now known.
std::vector<Edit> completed_edits(const Box* edts, uint64_t media_end, MovieScale movie,
                                  uint32_t media_scale) {
  std::vector<Edit> edits;
  if (edts == nullptr) return edits;
  const auto boxes = children(edts->payload);
  const Box* elst = find(boxes, fourcc("elst"));
  if (elst == nullptr) return edits;
  Fields fields(elst->payload);
  const bool long_fields = (fields.u32() >> 24) == 1;
  const uint32_t count = fields.u32();
  for (uint32_t i = 0; i < count; ++i) {
    Edit edit;
    edit.duration = long_fields ? fields.u64() : fields.u32();
    edit.media_time =
        long_fields ? static_cast<int64_t>(fields.u64()) : static_cast<int32_t>(fields.u32());
    edit.rate = fields.u32();
    if (edit.duration == 0 && edit.media_time >= 0) {
      const auto start = static_cast<uint64_t>(edit.media_time);
      edit.duration = media_end > start ? rescale(media_end - start, movie.index, media_scale) : 0;
    } else {
      edit.duration = rescale(edit.duration, movie.index, movie.header);
    }
    edits.push_back(edit);
  }
  return edits;
}

void write_edits(Out& out, const std::vector<Edit>& edits) {
  bool version1 = false;
  for (const Edit& edit : edits) {
    version1 = version1 || edit.duration > std::numeric_limits<uint32_t>::max() ||
               edit.media_time > std::numeric_limits<int32_t>::max();
  }
  const size_t edts = out.open(fourcc("edts"));
  const size_t elst = out.open_full(fourcc("elst"), version1 ? 1 : 0);
  out.u32(checked_u32(edits.size()));
  for (const Edit& edit : edits) {
    if (version1) {
      out.u64(edit.duration);
      out.u64(static_cast<uint64_t>(edit.media_time));
    } else {
      out.u32(static_cast<uint32_t>(edit.duration));
      out.u32(static_cast<uint32_t>(static_cast<int32_t>(edit.media_time)));
    }
    out.u32(edit.rate);
  }
  out.close(elst);
  out.close(edts);
}

// Runs of equal values as (count, value) pairs.
template <typename T>
std::vector<std::pair<uint32_t, T>> runs(const std::vector<T>& values) {
  std::vector<std::pair<uint32_t, T>> out;
  for (const T& value : values) {
    if (!out.empty() && out.back().second == value) {
      ++out.back().first;
    } else {
      out.emplace_back(1, value);
    }
  }
  return out;
}

void write_sample_tables(Out& out, const Track& track) {
  const size_t stts = out.open_full(fourcc("stts"), 0);
  const auto durations = runs(track.durations);
  out.u32(checked_u32(durations.size()));
  for (const auto& [count, duration] : durations) {
    out.u32(count);
    out.u32(duration);
  }
  out.close(stts);

  bool reordered = false;
  bool negative = false;
  for (int32_t offset : track.composition_offsets) {
    reordered = reordered || offset != 0;
    negative = negative || offset < 0;
  }
  if (reordered) {
    const size_t ctts = out.open_full(fourcc("ctts"), negative ? 1 : 0);
    const auto offsets = runs(track.composition_offsets);
    out.u32(checked_u32(offsets.size()));
    for (const auto& [count, offset] : offsets) {
      out.u32(count);
      out.u32(static_cast<uint32_t>(offset));
    }
    out.close(ctts);
  }

  if (track.sync.size() != track.sizes.size()) {  // without the box every sample is one
    const size_t stss = out.open_full(fourcc("stss"), 0);
    out.u32(checked_u32(track.sync.size()));
    for (uint32_t sample : track.sync) out.u32(sample);
    out.close(stss);
  }

  const size_t stsc = out.open_full(fourcc("stsc"), 0);
  std::vector<std::pair<uint32_t, const Chunk*>> changes;  // first chunk (from 1), its kind
  for (size_t i = 0; i < track.chunks.size(); ++i) {
    const Chunk& chunk = track.chunks[i];
    if (changes.empty() || changes.back().second->samples != chunk.samples ||
        changes.back().second->description != chunk.description)
      changes.emplace_back(checked_u32(i + 1), &chunk);
  }
  out.u32(checked_u32(changes.size()));
  for (const auto& [first, chunk] : changes) {
    out.u32(first);
    out.u32(chunk->samples);
    out.u32(chunk->description);
  }
  out.close(stsc);

  const size_t stsz = out.open_full(fourcc("stsz"), 0);
  const auto sizes = runs(track.sizes);
  if (sizes.size() == 1) {
    out.u32(sizes[0].second);
    out.u32(checked_u32(track.sizes.size()));
  } else {
    out.u32(0);
    out.u32(checked_u32(track.sizes.size()));
    for (uint32_t size : track.sizes) out.u32(size);
  }
  out.close(stsz);

  bool wide = false;
  for (const Chunk& chunk : track.chunks)
    wide = wide || chunk.offset > std::numeric_limits<uint32_t>::max();
  const size_t stco = out.open_full(fourcc(wide ? "co64" : "stco"), 0);
  out.u32(checked_u32(track.chunks.size()));
  for (const Chunk& chunk : track.chunks) {
    if (wide) {
      out.u64(chunk.offset);
    } else {
      out.u32(static_cast<uint32_t>(chunk.offset));
    }
  }
  out.close(stco);
}

// The boxes that describe samples one by one: rebuilt from the fragments, never copied.
constexpr uint32_t kSampleTables[] = {
    fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsc"), fourcc("stsz"),
    fourcc("stz2"), fourcc("stco"), fourcc("co64"), fourcc("sbgp"), fourcc("sdtp"),
    fourcc("subs"), fourcc("saiz"), fourcc("saio")};

bool is_sample_table(uint32_t type) {
  for (uint32_t table : kSampleTables)
    if (type == table) return true;
  return false;
}

// Writes one trak with its samples; answers its duration in the movie's time scale.
uint64_t write_track(Out& out, const Box& trak, const Track& track, MovieScale movie) {
  const auto boxes = children(trak.payload);
  const auto mdia = children(require(boxes, fourcc("mdia")).payload);
  const uint32_t media_scale = time_scale(require(mdia, fourcc("mdhd")));
  auto edits = completed_edits(find(boxes, fourcc("edts")), track.end_time, movie, media_scale);
  uint64_t duration = 0;
  for (const Edit& edit : edits) duration += edit.duration;
  if (edits.empty()) duration = rescale(track.end_time, movie.index, media_scale);

  const size_t at = out.open(fourcc("trak"));
  for (const Box& box : boxes) {
    if (box.type == fourcc("tkhd")) {
      write_with_duration(out, box, 8, duration);  // track id, reserved
    } else if (box.type == fourcc("edts")) {
      write_edits(out, edits);
    } else if (box.type != fourcc("mdia")) {
      out.bytes(box.whole);
      continue;
    } else {
      const size_t media = out.open(fourcc("mdia"));
      for (const Box& inner : mdia) {
        if (inner.type == fourcc("mdhd")) {
          write_with_duration(out, inner, 4, track.end_time);  // time scale
        } else if (inner.type != fourcc("minf")) {
          out.bytes(inner.whole);
        } else {
          const size_t information = out.open(fourcc("minf"));
          for (const Box& part : children(inner.payload)) {
            if (part.type != fourcc("stbl")) {
              out.bytes(part.whole);
              continue;
            }
            const size_t table = out.open(fourcc("stbl"));
            const auto tables = children(part.payload);
            out.bytes(require(tables, fourcc("stsd")).whole);
            write_sample_tables(out, track);
            for (const Box& other : tables)
              if (other.type != fourcc("stsd") && !is_sample_table(other.type))
                out.bytes(other.whole);
            out.close(table);
          }
          out.close(information);
        }
      }
      out.close(media);
    }
  }
  out.close(at);
  return duration;
}

}  // namespace

std::vector<uint8_t> indexed_moov(std::span<const uint8_t> header,
                                  const std::vector<FragmentHeader>& fragments,
                                  uint64_t file_size) {
  const auto top = children(header);
  check(top.size() == 1 && top[0].type == fourcc("moov"));
  const auto moov = children(top[0].payload);
  const Box& mvhd = require(moov, fourcc("mvhd"));
  // The index counts movie time in a scale that every track's time scale divides where one
  // fits in 32 bits, so that each edit ends exactly where its media ends: a coarser one would
  // cut a reader's last sound sample short or stretch it.
  MovieScale movie{time_scale(mvhd), time_scale(mvhd)};
  uint64_t common = 1;
  for (const Box& box : moov) {
    if (box.type != fourcc("trak")) continue;
    const auto mdia = children(require(children(box.payload), fourcc("mdia")).payload);
    common = std::lcm(common, uint64_t{time_scale(require(mdia, fourcc("mdhd")))});
    if (common > std::numeric_limits<uint32_t>::max()) break;
  }
  if (common > 1 && common <= std::numeric_limits<uint32_t>::max())
    movie.index = static_cast<uint32_t>(common);

  std::map<uint32_t, Track> tracks;
  for (const Box& box : moov)
    if (box.type == fourcc("trak"))
      tracks[track_id(require(children(box.payload), fourcc("tkhd")))];
  if (const Box* mvex = find(moov, fourcc("mvex"))) {
    for (const Box& trex : children(mvex->payload)) {
      if (trex.type != fourcc("trex")) continue;
      const auto [track, defaults] = read_trex(trex);
      const auto found = tracks.find(track);
      check(found != tracks.end());
      found->second.defaults = defaults;
    }
  }

  for (const FragmentHeader& fragment : fragments) {
    const auto boxes = children(fragment.box);
    check(boxes.size() == 1 && boxes[0].type == fourcc("moof"));
    uint64_t data_end = fragment.offset;  // the first track fragment's data starts at the moof
    for (const Box& traf : children(boxes[0].payload))
      if (traf.type == fourcc("traf"))
        read_track_fragment(traf, fragment.offset, file_size, tracks, data_end);
  }

  // The movie lasts as long as its longest track; mvhd comes first, so its tracks go into a
  // buffer of their own.
  Out tracks_out;
  uint64_t movie_duration = 0;
  for (const Box& box : moov) {
    if (box.type != fourcc("trak")) continue;
    const Track& track = tracks.at(track_id(require(children(box.payload), fourcc("tkhd"))));
    movie_duration = std::max(movie_duration, write_track(tracks_out, box, track, movie));
  }
  const auto written_tracks = tracks_out.take();

  Out out;
  const size_t at = out.open(fourcc("moov"));
  bool tracks_placed = false;
  for (const Box& box : moov) {
    if (box.type == fourcc("mvhd")) {
      const uint8_t scale[4] = {uint8_t(movie.index >> 24), uint8_t(movie.index >> 16),
                                uint8_t(movie.index >> 8), uint8_t(movie.index)};
      write_with_duration(out, box, 4, movie_duration, scale);
    } else if (box.type == fourcc("trak")) {
      if (!tracks_placed) out.bytes(written_tracks);
      tracks_placed = true;
    } else if (box.type != fourcc("mvex")) {  // the fragments' defaults go with the fragments
      out.bytes(box.whole);
    }
  }
  out.close(at);
  return out.take();
}
