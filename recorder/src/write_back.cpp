#include "write_back.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "naming.h"
#include "os_error.h"
#include "positioned_io.h"
#include "recording_thread.h"

namespace {

// A failed call that left errno 0 still failed.
int last_error() { return errno != 0 ? errno : EIO; }

// Writes all of `bytes` at `offset` of `out`; an errno.
int write_at(const FileCalls& calls, int out, const char* bytes, size_t length, off_t offset) {
  return positioned_io::write_at(out, static_cast<uint64_t>(offset), bytes, length, calls.pwrite);
}

// Reads up to `length` bytes at `offset` (fewer only at the file's end) into `bytes`; an errno.
int read_at(int in, char* bytes, size_t length, off_t offset, size_t& got) {
  const auto read = positioned_io::read_at(in, static_cast<uint64_t>(offset), bytes, length);
  got = read.count;
  return read.error;
}

constexpr size_t kBlock = size_t{1} << 20;

// Copies bytes [from, to) of `in` to the same offsets of `out`; an errno.
int copy_range(const FileCalls& calls, int in, int out, off_t from, off_t to) {
  off_t read_at_offset = from;
  off_t write_at_offset = from;
  while (read_at_offset < to) {
    const ssize_t copied = ::copy_file_range(in, &read_at_offset, out, &write_at_offset,
                                             static_cast<size_t>(to - read_at_offset), 0);
    if (copied > 0) continue;
    if (copied == 0) return 0;  // the file is shorter than it was: nothing more to copy
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return last_error();
    }
    break;  // this pair of file systems needs another way
  }
  // Across file systems the kernel still copies in one call, without a trip through this
  // process: the copy to the program's own folder is what a process killed right after the
  // removal depends on. sendfile writes at the output's own offset.
  if (read_at_offset < to && ::lseek(out, write_at_offset, SEEK_SET) == write_at_offset) {
    while (read_at_offset < to) {
      const ssize_t sent =
          ::sendfile(out, in, &read_at_offset, static_cast<size_t>(to - read_at_offset));
      if (sent > 0) {
        write_at_offset += sent;
        continue;
      }
      if (sent == 0) return 0;  // the file is shorter than it was
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != ENOSYS) return last_error();
      break;  // a plain copy, then
    }
  }
  if (read_at_offset >= to) return 0;
  std::vector<char> buffer(kBlock);
  while (read_at_offset < to) {
    const auto wanted = static_cast<size_t>(std::min<off_t>(to - read_at_offset, off_t(kBlock)));
    size_t got = 0;
    if (const int error = read_at(in, buffer.data(), wanted, read_at_offset, got)) return error;
    if (got == 0) return 0;
    if (const int error = write_at(calls, out, buffer.data(), got, write_at_offset)) return error;
    read_at_offset += static_cast<off_t>(got);
    write_at_offset += static_cast<off_t>(got);
  }
  return 0;
}

// Makes the `length` bytes of `out` at `at` the `wanted` ones, writing only the span between
// the first and the last byte that differ; an errno.
int refresh_block(const FileCalls& calls, int out, const char* wanted, size_t length, off_t at,
                  std::vector<char>& had) {
  had.resize(length);
  size_t old = 0;
  if (const int error = read_at(out, had.data(), length, at, old)) return error;
  size_t first = 0;
  size_t last = length;
  if (old == length) {
    while (first < last && wanted[first] == had[first]) ++first;
    while (last > first && wanted[last - 1] == had[last - 1]) --last;
  }
  if (first == last) return 0;
  return write_at(calls, out, wanted + first, last - first, at + static_cast<off_t>(first));
}

// Makes bytes [from, to) of `out` what they are in `in`, writing only where they differ and
// the last block first: the writers change a file in place at its start, in a header that
// points into the rest, so that header is written last. An errno.
int refresh_range(const FileCalls& calls, int in, int out, off_t from, off_t to) {
  std::vector<char> wanted(kBlock);
  std::vector<char> had;
  for (off_t end = to; end > from;) {
    const off_t start = std::max(from, end - static_cast<off_t>(kBlock));
    size_t got = 0;
    if (const int error =
            read_at(in, wanted.data(), static_cast<size_t>(end - start), start, got)) {
      return error;
    }
    if (const int error = refresh_block(calls, out, wanted.data(), got, start, had)) return error;
    end = start;
  }
  return 0;
}

// The size of the open file `fd`; an errno. A size that cannot be read is no size: taken as 0
// it would make a copy empty.
int size_of(const FileCalls& calls, int fd, off_t& size) {
  struct stat info {};
  errno = 0;
  if (calls.fstat(fd, &info) != 0) return last_error();
  size = info.st_size;
  return 0;
}

// ENOSPC when `folder`'s file system has less than `bytes` free; a file system that cannot say
// is left to the writes themselves.
int room_for(const std::filesystem::path& folder, off_t bytes) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return 0;
  const auto free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
  return bytes > 0 && free < static_cast<unsigned long long>(bytes) ? ENOSPC : 0;
}

dev_t device_of(const std::filesystem::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 ? info.st_dev : 0;
}

}  // namespace

WriteBack::WriteBack(const HeldPartial& held, std::vector<std::filesystem::path> places,
                     std::string stem, long pid, std::string extension,
                     std::function<void(const std::filesystem::path&)> on_copy_named,
                     FileCalls calls)
    : held_(held),
      places_(std::move(places)),
      stem_(std::move(stem)),
      pid_(pid),
      extension_(std::move(extension)),
      on_copy_named_(std::move(on_copy_named)),
      calls_(std::move(calls)) {}

std::string WriteBack::reason(size_t index, const std::string& error) const {
  return fmt::format("{}: {}", display_path(places_[index]), error);
}

bool WriteBack::named(const Copy& copy) const {
  struct stat info {};
  return ::stat(copy.path.c_str(), &info) == 0 && info.st_dev == copy.device &&
         info.st_ino == copy.inode;
}

void WriteBack::remove(Copy& copy) {
  // Only while the name still leads to the copy: a file that took the name is not ours.
  if (named(copy)) ::unlink(copy.path.c_str());
  copy.fd.reset();
}

void WriteBack::discard() {
  if (copy_) remove(*copy_);
  copy_.reset();
}

std::optional<std::filesystem::path> WriteBack::copy() const {
  if (!copy_) return std::nullopt;
  return copy_->path;
}

int WriteBack::take_snapshot(Snapshot& into) const {
  into.head.resize(static_cast<size_t>(kRewrittenHead));
  size_t got = 0;
  if (const int error = read_at(held_.fd(), into.head.data(), into.head.size(), 0, got)) {
    return error;
  }
  into.head.resize(got);
  if (const int error = size_of(calls_, held_.fd(), into.size)) return error;
  // The writers only ever add to the file while they record; a file cut shorter meanwhile is
  // copied as far as it now goes.
  if (into.size < static_cast<off_t>(got)) into.head.resize(static_cast<size_t>(into.size));
  return 0;
}

int WriteBack::put_snapshot(Copy& copy, const Snapshot& at, off_t from) {
  const auto head = static_cast<off_t>(at.head.size());
  if (const int error =
          copy_range(calls_, held_.fd(), copy.fd.get(), std::max(from, head), at.size)) {
    return error;
  }
  // A new copy holds nothing there yet: the header goes in whole, without a look first.
  if (from == 0) return write_at(calls_, copy.fd.get(), at.head.data(), at.head.size(), 0);
  std::vector<char> had;
  return refresh_block(calls_, copy.fd.get(), at.head.data(), at.head.size(), 0, had);
}

Result<WriteBack::Copy> WriteBack::make_copy(size_t index, const Snapshot& at, bool recording) {
  const std::filesystem::path& folder = places_[index];
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return Failure{os_error_text(made)};
  Copy copy;
  copy.place = index;
  auto claimed = claim_first_free(0, [&](std::uint32_t n) {
    copy.path = folder / partial_name(stem_, pid_, n, extension_);
    copy.fd = UniqueFd(::open(copy.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return copy.fd.get() >= 0 ? 0 : errno;
  });
  if (!claimed) return Failure{claimed.error()};

  if (on_copy_named_) on_copy_named_(copy.path);

  struct stat info {};
  int error = calls_.fstat(copy.fd.get(), &info) == 0 ? 0 : last_error();
  if (error == 0) {
    copy.device = info.st_dev;
    copy.inode = info.st_ino;
  }
  // Looked at once the file stands, so that a folder that takes no file at all says so first.
  const bool beside_recording = recording && info.st_dev == held_.device();
  if (error == 0) error = room_for(folder, at.size + (beside_recording ? kReserveBytes : 0));
  // The copy is the user's recording as the partial file was: readable as that was.
  if (error == 0 && ::fchmod(copy.fd.get(), held_.mode()) != 0) error = last_error();
  if (error == 0) error = put_snapshot(copy, at, 0);
  if (error != 0) {
    remove(copy);
    return Failure{os_error_text(error)};
  }
  copy.written = at.size;
  return copy;
}

int WriteBack::make_whole(Copy& copy, off_t size) {
  off_t had = 0;
  if (const int error = size_of(calls_, copy.fd.get(), had)) return error;
  int error = room_for(places_[copy.place], size - std::min(size, had));
  // The new tail first, and on the disk before anything it follows changes: until the head that
  // points to it is written, the copy opens as it did. A tail that is refused is cut off again.
  if (error == 0 && size > had) {
    error = copy_range(calls_, held_.fd(), copy.fd.get(), had, size);
    if (error == 0 && ::fdatasync(copy.fd.get()) != 0) error = last_error();
    if (error != 0) {
      (void)::ftruncate(copy.fd.get(), had);
      return error;
    }
  }
  if (error == 0) {
    error = refresh_range(calls_, held_.fd(), copy.fd.get(), 0, std::min(had, size));
  }
  if (error == 0 && had > size && ::ftruncate(copy.fd.get(), size) != 0) error = last_error();
  return error;
}

std::optional<std::filesystem::path> WriteBack::keep_current() {
  if (held_.fd() < 0) return std::nullopt;
  Snapshot& at = snapshot_;
  if (const int error = take_snapshot(at)) {
    // Nothing can be copied from a file whose size is unknown: the copy stays as it was.
    const std::string why = reason(copy_ ? copy_->place : 0, os_error_text(error));
    passed_over_ = copy_ && !copy_->passed_over.empty()
                       ? fmt::format("{} · {}", copy_->passed_over, why)
                       : why;
    return copy();
  }
  std::vector<std::string> reasons;
  if (copy_ && named(*copy_)) {
    const std::filesystem::path& folder = places_[copy_->place];
    const bool beside_recording = device_of(folder) == held_.device();
    int error =
        at.size <= copy_->written
            ? 0
            : room_for(folder, at.size - copy_->written + (beside_recording ? kReserveBytes : 0));
    // What is new, then the header the writer keeps current, as it was before the size was read.
    if (error == 0) error = put_snapshot(*copy_, at, copy_->written);
    if (error == 0) {
      copy_->written = std::max(copy_->written, at.size);
      passed_over_ = copy_->passed_over;
      return copy_->path;
    }
    // What reached the copy is still the recording's beginning: it stays until a new copy
    // stands somewhere.
    reasons.push_back(reason(copy_->place, os_error_text(error)));
  } else if (copy_) {
    // Its name went as well (the folder removed again): the file behind it is nobody's now.
    copy_->fd.reset();
    copy_.reset();
  }

  // The running copy goes where the user is least likely to be removing things: the program's
  // own folder first, the save folder last. A copy put into a folder that is being emptied would
  // make the user's removal fail, and the recording goes to the save folder at the end anyway.
  for (size_t index = places_.size(); index-- > 0;) {
    if (copy_ && copy_->place == index && !reasons.empty()) continue;  // just failed
    auto made = make_copy(index, at, true);
    if (!made) {
      reasons.push_back(reason(index, made.error()));
      continue;
    }
    if (copy_) remove(*copy_);
    copy_ = std::move(made.value());
    passed_over_ = copy_->passed_over = fmt::format("{}", fmt::join(reasons, " · "));
    return copy_->path;
  }
  passed_over_ = fmt::format("{}", fmt::join(reasons, " · "));
  return copy();
}

Result<WriteBack::Kept> WriteBack::write_whole(
    bool finished,
    const std::function<void(size_t place, const std::filesystem::path&)>& before_rename,
    const std::optional<std::filesystem::path>& named_elsewhere) {
  if (held_.fd() < 0) return Failure{reason(0, os_error_text(EBADF))};
  // The recording has ended: the held file no longer changes, and is copied as it stands.
  Snapshot at;
  if (const int error = take_snapshot(at)) {
    // A size that cannot be read is no size: the running copy stays as it was.
    passed_over_ = reason(copy_ ? copy_->place : 0, os_error_text(error));
    return Failure{passed_over_};
  }
  std::vector<std::string> reasons;
  for (size_t index = 0; index < places_.size(); ++index) {
    const auto announce = [&](const std::filesystem::path& name) {
      if (before_rename) before_rename(index, name);
    };
    if (named_elsewhere && finished) {
      // A name on the place's own file system is only moved: nothing to copy, and the file is
      // whole by now. Across file systems (or into a folder that takes no file) it is copied.
      std::error_code made;
      std::filesystem::create_directories(places_[index], made);
      if (!made) {
        if (auto moved =
                finalize_output(*named_elsewhere, places_[index], stem_, extension_, announce)) {
          discard();
          passed_over_ = fmt::format("{}", fmt::join(reasons, " · "));
          return Kept{std::move(moved.value()), index, true};
        }
      }
    }
    std::optional<Copy> made;
    Copy* target = nullptr;
    int error = 0;
    if (copy_ && copy_->place == index && named(*copy_)) {
      target = &*copy_;
      error = make_whole(*copy_, at.size);
      if (error != 0) {
        reasons.push_back(reason(index, os_error_text(error)));
        continue;
      }
    } else {
      auto copied = make_copy(index, at, false);
      if (!copied) {
        reasons.push_back(reason(index, copied.error()));
        continue;
      }
      made = std::move(copied.value());
      target = &*made;
    }
    if (::fsync(target->fd.get()) != 0) {
      reasons.push_back(reason(index, os_error_text(last_error())));
      if (made) remove(*made);
      continue;
    }
    std::filesystem::path kept = target->path;
    if (finished) {
      auto final_path = finalize_output(target->path, places_[index], stem_, extension_, announce);
      if (!final_path) {
        reasons.push_back(reason(index, final_path.error()));
        if (made) remove(*made);
        continue;
      }
      kept = std::move(final_path.value());
    }
    if (made) {
      discard();  // the running copy, elsewhere, is not needed any more
    } else {
      copy_.reset();  // renamed, or kept as it is: no longer a running copy
    }
    passed_over_ = fmt::format("{}", fmt::join(reasons, " · "));
    return Kept{std::move(kept), index};
  }
  passed_over_ = fmt::format("{}", fmt::join(reasons, " · "));
  return Failure{passed_over_};
}
