// Writing a recording whose partial file lost its name back out of the open file, into the first
// of a list of folders that takes it: the save folder, then places the user can still find. While
// the recording runs a copy is kept current, so that a process that dies keeps it up to its last
// turn; at the end the whole file is written once more, since the writers change earlier parts
// of a file when they finish it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_calls.h"
#include "file_ops.h"
#include "held_partial.h"
#include "result.h"

class WriteBack {
 public:
  // `places` in the order they are tried; the copy is named as the recording's partial file is
  // (`stem`, `pid`, `extension`) until the end names a finished recording. `on_copy_named` is
  // told each new copy's path as soon as the name is taken, before anything is written into it;
  // empty in the program, it lets a test put a file of the user's under that name right then.
  WriteBack(const HeldPartial& held, std::vector<std::filesystem::path> places, std::string stem,
            long pid, std::string extension,
            std::function<void(const std::filesystem::path&)> on_copy_named = {},
            FileCalls calls = {});

  // During the recording: appends to the copy what the held file gained since the last turn and
  // takes over what the writer rewrote in its header, or makes the copy (again) when there is
  // none or its place failed, in the last place that takes it: the save folder only when nothing
  // else does. Answers the copy's path; none when no place took it.
  std::optional<std::filesystem::path> keep_current();

  struct Kept {
    std::filesystem::path file;
    // Index into the places: 0 is the save folder.
    size_t place = 0;
    // The file was moved there from the name given as `named_elsewhere`, not copied.
    bool moved = false;
  };

  // At the end: writes the whole held file into the first place that takes it, the running
  // copy's place reusing it, and, for a `finished` recording, gives it its final name there,
  // never replacing a file; `before_rename` is told each free name just before the rename to it.
  // The copy left in another place is removed. `named_elsewhere`, a name that still leads to
  // the held file, is moved to a place on its own file system instead of copied, for a
  // `finished` recording. The error lists every place tried and why it failed; the running
  // copy, when there is one, then still plays what it played.
  Result<Kept> write_whole(
      bool finished,
      const std::function<void(size_t place, const std::filesystem::path&)>& before_rename,
      const std::optional<std::filesystem::path>& named_elsewhere = std::nullopt);

  // The running copy, when there is one.
  std::optional<std::filesystem::path> copy() const;

  // Why the places before the one that took the copy were passed over, "{folder}: {error}"
  // joined by " · "; empty when the first place took it.
  const std::string& passed_over() const { return passed_over_; }

  const std::vector<std::filesystem::path>& places() const { return places_; }

  // Removes the running copy while its name still leads to it.
  void discard();

  // Room kept free on the file system the recording itself still writes to: a copy there must
  // not be what fills the disk under the recording.
  static constexpr off_t kReserveBytes = off_t{64} << 20;

  // Where the writers rewrite in place while they record: the header at the file's start, which
  // says how long the recording is (a WebM segment's duration, an MP4's movie-extends header).
  // The clusters' sizes a WebM writer also fills in later are left to the end: readers go on
  // through a cluster of unknown size.
  static constexpr off_t kRewrittenHead = off_t{64} << 10;

 private:
  struct Copy {
    UniqueFd fd;
    std::filesystem::path path;
    size_t place = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t written = 0;
    // Why the places before this one were passed over when it was made.
    std::string passed_over;
  };

  // The held file at one moment: the header the writers rewrite in place, then the size. Read in
  // this order, the header describes nothing the size leaves out, since a writer rewrites it
  // only once what it describes is in the file.
  struct Snapshot {
    std::vector<char> head;
    off_t size = 0;
  };
  int take_snapshot(Snapshot& into) const;
  // Puts the snapshot into `copy`: the bytes past `from` up to its size, then its header, so
  // that a copy cut off on the way never opens with a header that claims what it lacks. An errno.
  int put_snapshot(Copy& copy, const Snapshot& at, off_t from);
  // Makes a new copy of the snapshot in place `index`; an errno text.
  Result<Copy> make_copy(size_t index, const Snapshot& at, bool recording);
  // Makes the running copy the held file's first `size` bytes, so that it plays what it played
  // until the whole new file stands; an errno.
  int make_whole(Copy& copy, off_t size);
  bool named(const Copy& copy) const;
  void remove(Copy& copy);
  std::string reason(size_t index, const std::string& error) const;

  const HeldPartial& held_;
  std::vector<std::filesystem::path> places_;
  std::string stem_;
  long pid_;
  std::string extension_;
  std::function<void(const std::filesystem::path&)> on_copy_named_;
  FileCalls calls_;
  std::optional<Copy> copy_;
  std::string passed_over_;
  // The running turns' snapshot, its buffer made with the write-back: once the name has gone,
  // every moment until the first copy stands counts.
  Snapshot snapshot_{std::vector<char>(static_cast<size_t>(kRewrittenHead)), 0};
};
