// What the history's list of unfinished recordings becomes when the program starts: a recording
// whose partial file is gone is found under its second name, a second name whose recording still
// has another name goes, and a file that cannot open as a recording is not offered as one.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

struct PendingAtLoad {
  // The files to offer, in the history's order.
  std::vector<std::filesystem::path> pending;
  // Listed files that hold no header (a copy cut off before its header was written): they stay
  // on disk, unlisted, and the user is told.
  std::vector<std::filesystem::path> without_header;
};

// `listed` is the history's pending list; `recovered` the folder that holds second names, none
// when the program keeps no data folder; `last` the finished recording the start knows, which a
// second name may lead to when the process died just after the final rename.
PendingAtLoad pending_at_load(const std::vector<std::filesystem::path>& listed,
                              const std::optional<std::filesystem::path>& recovered,
                              const std::optional<std::filesystem::path>& last);

// The file's first bytes are all zero: its header was never written. Every file the writers
// make starts with its header (a box size and "ftyp", or the EBML magic), and a copy writes its
// header last, over a hole.
bool lacks_header(const std::filesystem::path& file);
