#include "pending_at_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "file_ops.h"
#include "same_path.h"
#include "second_name.h"

namespace {

enum class Name { gone, there, unknown };

Name look(const std::filesystem::path& path, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0) return Name::there;
  return errno == ENOENT || errno == ENOTDIR ? Name::gone : Name::unknown;
}

bool listed_already(const std::vector<std::filesystem::path>& list,
                    const std::filesystem::path& path) {
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& entry) { return same_path(entry, path); });
}

// A second name the end of its recording did not get to remove (the process died right after
// the history named the finished file): the recording has another name, so this one goes.
void remove_leftover_second_names(const std::filesystem::path& recovered,
                                  const std::vector<std::filesystem::path>& kept) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(recovered, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.filename().string().find(".partial.") == std::string::npos) continue;
    if (listed_already(kept, path)) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink >= 2) {
      ::unlink(path.c_str());
    }
  }
}

}  // namespace

bool lacks_header(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::array<char, 16> head{};
  const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
  if (got <= 0) return false;  // an empty file is one the engine never wrote into
  return std::all_of(head.begin(), head.begin() + got, [](char c) { return c == 0; });
}

PendingAtLoad pending_at_load(const std::vector<std::filesystem::path>& listed,
                              const std::optional<std::filesystem::path>& recovered,
                              const std::optional<std::filesystem::path>& last) {
  struct stat last_info {};
  const bool last_known = last && ::stat(last->c_str(), &last_info) == 0;
  PendingAtLoad result;
  for (const auto& entry : listed) {
    std::filesystem::path file = entry;
    if (recovered && !same_path(entry.parent_path(), *recovered)) {
      const std::filesystem::path second = second_name_in(*recovered, entry);
      struct stat second_info {};
      struct stat entry_info {};
      if (::lstat(second.c_str(), &second_info) == 0 && S_ISREG(second_info.st_mode)) {
        switch (look(entry, entry_info)) {
          case Name::gone:
            if (last_known && last_info.st_dev == second_info.st_dev &&
                last_info.st_ino == second_info.st_ino) {
              // The process died right after the final rename: the recording is the last file.
              ::unlink(second.c_str());
              continue;
            }
            // The partial file was removed (or its folder) and the process died before the end
            // named the recording: the second name holds all of it, and takes its place.
            file = second;
            break;
          case Name::there:
            if (entry_info.st_dev == second_info.st_dev &&
                entry_info.st_ino == second_info.st_ino) {
              ::unlink(second.c_str());
            }
            break;
          case Name::unknown:
            break;  // looked at again at the next start
        }
      }
    }
    if (!is_existing_file(file) || listed_already(result.pending, file)) continue;
    if (lacks_header(file)) {
      result.without_header.push_back(file);
      continue;
    }
    result.pending.push_back(file);
  }
  if (recovered) remove_leftover_second_names(*recovered, result.pending);
  return result;
}
