// The index of a fragmented MP4 in the standard form: from the header written first (a moov with
// empty sample tables and the fragments' defaults) and the fragments' headers (moof boxes), the
// moov that a reader knowing nothing of fragments plays the same samples from, where they lie.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// One fragment header as it lies in the file: its offset and its whole box.
struct FragmentHeader {
  uint64_t offset = 0;
  std::vector<uint8_t> box;
};

// The full moov box (header included) indexing every sample of `fragments`, which come in file
// order; `header` is the first moov box, whole. Samples must lie below `file_size`. Raises
// hresult_error (E_FAIL) on a box it cannot read.
std::vector<uint8_t> indexed_moov(std::span<const uint8_t> header,
                                  const std::vector<FragmentHeader>& fragments, uint64_t file_size);
