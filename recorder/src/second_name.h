// A second name for a recording's partial file, in the program's own folder, made before the
// engine writes a frame. While it stands, nothing the user does to the save folder (removing,
// emptying, moving or trashing it) takes the recording's last name: a process that dies at any
// moment leaves the recording on disk under a name the next start finds, and nothing has to be
// copied while the recording runs. A name needs the same file system: where the program's folder
// lies on another, or the file system has no links (FAT, exFAT), there is none.
#pragma once

#include <filesystem>
#include <optional>

#include "held_partial.h"

class SecondName {
 public:
  // Links the held file into `folder` (made when missing) under the partial file's own name, so
  // that the next start can tell which recording it belongs to. Never replaces a file: with that
  // name taken there is no second name.
  // Without a folder there is none.
  SecondName(const HeldPartial& held, const std::filesystem::path& partial,
             const std::optional<std::filesystem::path>& folder);

  // The name was made and still leads to the held file.
  bool stands() const;

  // Where it was made; none when it could not be.
  const std::optional<std::filesystem::path>& path() const { return path_; }

  // Removes the name, while it still leads to the held file: for when the recording has another
  // name that holds it (its final name, or its partial name still standing). Never called
  // otherwise, since it may be the recording's last name.
  void remove();

  // The name was moved away (the recording renamed from it): it is nobody's to remove now.
  void forget() { path_.reset(); }

 private:
  const HeldPartial& held_;
  std::optional<std::filesystem::path> path_;
};

// The name the second name of `partial` takes in `folder`.
std::filesystem::path second_name_in(const std::filesystem::path& folder,
                                     const std::filesystem::path& partial);
