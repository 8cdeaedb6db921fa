// Writing a recording whose partial file lost its name back out of the open file, on real file
// systems: the save folder made again, places passed over when read-only, full or blocked, and
// the user's files beside the recording never touched.
#include "write_back.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

namespace {

using std::filesystem::path;

const std::string kStem = "화면녹화_20260115_093012";
constexpr long kPid = 42;

// A recording in progress: the partial file open for writing as the engine holds it, and open
// for reading as the recording thread holds it.
class Recording {
 public:
  explicit Recording(const path& partial)
      : writer_(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)),
        held_(partial) {}
  void append(const std::string& bytes) {
    ASSERT_EQ(::write(writer_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    written_ += bytes;
  }
  // Writes over earlier bytes in place, as the writers keep their header current.
  void rewrite(size_t offset, const std::string& bytes) {
    ASSERT_EQ(::pwrite(writer_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    written_.replace(offset, bytes.size(), bytes);
  }
  const HeldPartial& held() const { return held_; }
  const std::string& written() const { return written_; }

 private:
  UniqueFd writer_;
  HeldPartial held_;
  std::string written_;
};

std::vector<std::string> names_in(const path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const auto no_announcement = std::function<void(size_t, const path&)>();

path made_folder(const path& folder) {
  std::filesystem::create_directories(folder);
  return folder;
}

// An MP4 recording under way in the save folder `videos`, 1 MiB written so far.
class WriteBackOfARecording : public ::testing::Test {
 protected:
  WriteBackOfARecording() { recording.append(std::string(1 << 20, 'A')); }

  TempDir base;
  const path videos = made_folder(base / "save");
  const path partial = videos / (kStem + "_42_0.partial.mp4");
  Recording recording{partial};
};

// A limit on the size of the files this process writes, while it lives: a write past it is
// refused (EFBIG, its signal ignored meanwhile), as a quota or a disk another program fills
// refuses a write that the room check let through.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes) : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int);
};

// The running copy goes to the program's own folder, never into a save folder the user may still
// be removing or making anew; the end names the recording in the save folder.
TEST(WriteBack, KeepsACopyCurrentInTheProgramsFolderAndNamesItInTheSaveFolderAtTheEnd) {
  TempDir base;
  const path videos = base / "화면 녹화";
  std::filesystem::create_directories(videos);
  const path partial = videos / (kStem + "_42_0.partial.webm");
  Recording recording(partial);
  recording.append(std::string(1 << 20, 'A'));
  const path own = base / "복구된 녹화";
  WriteBack write_back(recording.held(), {videos, own}, kStem, kPid, "webm");

  // The folder goes; one with the user's files comes in its place, one of them under the
  // partial file's very name.
  std::filesystem::remove_all(videos);
  std::filesystem::create_directories(videos);
  write_file(partial, "the user's own file");
  write_file(videos / (kStem + ".webm"), "an earlier recording");
  recording.append(std::string(3000, 'B'));

  const auto copy = write_back.keep_current();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, own / (kStem + "_42_0.partial.webm"));
  EXPECT_EQ(read_file(*copy), recording.written());
  EXPECT_EQ(write_back.passed_over(), "");
  recording.append(std::string(5000, 'C'));
  EXPECT_EQ(write_back.keep_current(), copy);
  EXPECT_EQ(read_file(*copy), recording.written()) << "each turn appends what is new";
  recording.rewrite(40, "duration: 1.0 s");
  EXPECT_EQ(write_back.keep_current(), copy);
  EXPECT_TRUE(read_file(*copy) == recording.written()) << "and takes the header rewritten in place";

  std::vector<path> announced;
  auto kept = write_back.write_whole(true, [&](size_t place, const path& name) {
    EXPECT_EQ(place, 0u);
    announced.push_back(name);
  });
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->place, 0u);
  EXPECT_EQ(kept->file, videos / (kStem + "_01.webm"));
  EXPECT_EQ(announced, std::vector<path>{kept->file});
  EXPECT_EQ(read_file(kept->file), recording.written());
  EXPECT_EQ(read_file(partial), "the user's own file");
  EXPECT_EQ(read_file(videos / (kStem + ".webm")), "an earlier recording");
  EXPECT_EQ(names_in(videos).size(), 3u);
  EXPECT_TRUE(names_in(own).empty()) << "no copy is left behind";
}

// The end's write refused after the room check (a quota, a size limit, another program filling
// the disk): the running copy the user is sent to must still play what it played.
TEST_F(WriteBackOfARecording, RefusedFinalWriteLeavesTheRunningCopyAsItWas) {
  WriteBack write_back(recording.held(), {videos}, kStem, kPid, "mp4");
  std::filesystem::remove_all(videos);
  const auto copy = write_back.keep_current();
  ASSERT_TRUE(copy.has_value()) << write_back.passed_over();
  const std::string played = read_file(*copy);

  // The writer finishes as the MP4 writer does: an index at the end, then the head pointing to it.
  recording.append(std::string(4096, 'I'));
  recording.rewrite(0, "HEAD");
  {
    const FileSizeLimit limit(played.size());
    auto kept = write_back.write_whole(true, no_announcement);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error(), videos.string() + ": File too large (os error 27)");
  }
  EXPECT_EQ(write_back.copy(), copy);
  EXPECT_TRUE(read_file(*copy) == played) << "the copy no longer holds what it played";

  auto kept = write_back.write_whole(true, no_announcement);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_TRUE(read_file(kept->file) == recording.written());
}

// A copy that fails after its name was taken is removed only while the name still leads to it:
// a file the user put under that name meanwhile stays.
TEST_F(WriteBackOfARecording, FailedCopyLeavesAFileThatTookItsNameAlone) {
  const path aside = base / "moved aside";
  WriteBack write_back(recording.held(), {videos}, kStem, kPid, "mp4", [&](const path& copy) {
    std::filesystem::rename(copy, aside);
    write_file(copy, "the user's file");
  });
  std::filesystem::remove_all(videos);
  {
    const FileSizeLimit limit(4096);
    EXPECT_EQ(write_back.keep_current(), std::nullopt);
  }
  EXPECT_EQ(write_back.passed_over(), videos.string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file(partial), "the user's file");
}

// A copy cut off in the middle (the process killed, the disk refusing) must not open with a
// header that claims what never reached it: the header goes in after what it describes.
TEST_F(WriteBackOfARecording, ACopyCutOffInTheMiddleHasNoHeaderYet) {
  recording.rewrite(0, "HEADER: 35 s");
  // A second name for the copy keeps what it held when it was cut off.
  const path cut_off = base / "what a kill leaves";
  WriteBack write_back(recording.held(), {videos}, kStem, kPid, "mp4",
                       [&](const path& copy) { std::filesystem::create_hard_link(copy, cut_off); });
  std::filesystem::remove_all(videos);
  {
    const FileSizeLimit limit(recording.written().size() / 2);
    EXPECT_EQ(write_back.keep_current(), std::nullopt);
  }
  const std::string left = read_file(cut_off);
  EXPECT_GT(left.size(), WriteBack::kRewrittenHead) << "the copy was not cut off in the middle";
  EXPECT_EQ(left.find("HEADER"), std::string::npos) << "a torn copy claims 35 s";
}

// The writer goes on between the write-back's reads of the held file: right after its size was
// read, a piece is appended and the header rewritten to claim it. Each copy holds the file as it
// was at one moment, never a header that claims more than the copy holds.
TEST_F(WriteBackOfARecording, CopiesClaimNoMoreThanTheyHold) {
  std::string at_size_read;
  bool writer_races = true;
  FileCalls calls;
  calls.fstat = [&](int fd, struct stat* info) {
    const int answer = ::fstat(fd, info);
    if (writer_races && fd == recording.held().fd()) {
      at_size_read = recording.written();
      recording.append(std::string(70000, 'F'));
      recording.rewrite(0, "CLAIMS " + std::to_string(recording.written().size()));
    }
    return answer;
  };
  WriteBack write_back(recording.held(), {videos}, kStem, kPid, "mp4", {}, calls);
  std::filesystem::remove_all(videos);

  const auto copy = write_back.keep_current();
  ASSERT_TRUE(copy.has_value()) << write_back.passed_over();
  EXPECT_TRUE(read_file(*copy) == at_size_read) << "the first copy";
  EXPECT_EQ(write_back.keep_current(), copy);
  EXPECT_TRUE(read_file(*copy) == at_size_read) << "a running copy's turn";

  writer_races = false;
  auto kept = write_back.write_whole(true, no_announcement);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_TRUE(read_file(kept->file) == recording.written());
}

// On a network or FUSE save folder any call can fail. A size that cannot be read is a failure,
// never an empty file: the copy stays as it was and the user is told why.
TEST_F(WriteBackOfARecording, ASizeThatCannotBeReadKeepsTheCopyAsItWas) {
  bool failing = false;
  FileCalls calls;
  calls.fstat = [&](int fd, struct stat* info) {
    if (failing && fd == recording.held().fd()) {
      errno = EIO;
      return -1;
    }
    return ::fstat(fd, info);
  };
  WriteBack write_back(recording.held(), {videos}, kStem, kPid, "mp4", {}, calls);
  std::filesystem::remove_all(videos);
  const std::string error = videos.string() + ": Input/output error (os error 5)";

  failing = true;
  EXPECT_EQ(write_back.keep_current(), std::nullopt) << "no copy without the size";
  EXPECT_EQ(write_back.passed_over(), error);
  EXPECT_FALSE(std::filesystem::exists(videos / (kStem + "_42_0.partial.mp4")));

  failing = false;
  const auto copy = write_back.keep_current();
  ASSERT_TRUE(copy.has_value()) << write_back.passed_over();
  const std::string played = read_file(*copy);
  recording.append(std::string(4096, 'E'));
  recording.rewrite(0, "HEAD");

  failing = true;
  EXPECT_EQ(write_back.keep_current(), copy);
  EXPECT_EQ(write_back.passed_over(), error);
  EXPECT_TRUE(read_file(*copy) == played) << "a running copy's turn";
  auto kept = write_back.write_whole(true, no_announcement);
  ASSERT_FALSE(kept.ok()) << "an empty file reported saved";
  EXPECT_EQ(kept.error(), error);
  EXPECT_EQ(write_back.copy(), copy);
  EXPECT_TRUE(read_file(*copy) == played) << "the end";
}

// A write that puts nothing and reports no error ends the write with a failure, not a loop.
TEST_F(WriteBackOfARecording, AWriteThatPutsNothingIsAFailure) {
  bool failing = false;
  FileCalls calls;
  calls.pwrite = [&](int fd, const void* bytes, size_t length, off_t offset) -> ssize_t {
    if (failing) return 0;
    return ::pwrite(fd, bytes, length, offset);
  };
  WriteBack write_back(recording.held(), {videos}, kStem, kPid, "mp4", {}, calls);
  std::filesystem::remove_all(videos);
  const auto copy = write_back.keep_current();
  ASSERT_TRUE(copy.has_value()) << write_back.passed_over();
  const std::string played = read_file(*copy);

  recording.rewrite(0, "HEAD");
  failing = true;
  EXPECT_EQ(write_back.keep_current(), copy);
  EXPECT_EQ(write_back.passed_over(), videos.string() + ": Input/output error (os error 5)");
  EXPECT_TRUE(read_file(*copy) == played);
}

// How the save folder can refuse the recording, each made real.
struct Refusal {
  const char* name;
  // Makes the save folder refuse; answers the error the user is told, or "" when it could not.
  std::function<std::string(const path& videos, std::unique_ptr<ScratchMount>& mount)> make;
};

const Refusal kRefusals[] = {
    {"AFileWhereTheFolderGoes",
     [](const path& videos, std::unique_ptr<ScratchMount>&) {
       std::filesystem::remove_all(videos);
       write_file(videos, "the user's file");
       return std::string("Not a directory (os error 20)");
     }},
    {"ReadOnlyFileSystem",
     [](const path& videos, std::unique_ptr<ScratchMount>& mount) {
       std::filesystem::remove_all(videos);
       mount = std::make_unique<ScratchMount>(videos, 8 * 1024);
       if (!mount->mounted()) return std::string();
       write_file(videos / "the user's.txt", "the user's file");
       EXPECT_TRUE(mount->make_read_only());
       return std::string("Read-only file system (os error 30)");
     }},
    {"FullDisk",
     [](const path& videos, std::unique_ptr<ScratchMount>& mount) {
       std::filesystem::remove_all(videos);
       mount = std::make_unique<ScratchMount>(videos, 256);
       if (!mount->mounted()) return std::string();
       write_file(videos / "the user's.txt", "the user's file");
       return std::string("No space left on device (os error 28)");
     }},
};

class RefusedSaveFolder : public WriteBackOfARecording,
                          public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedSaveFolder, RecordingGoesToTheNextPlaceAndTheUserIsToldWhy) {
  const path fallback = base / "기본 폴더";
  WriteBack write_back(recording.held(), {videos, fallback}, kStem, kPid, "mp4");

  std::unique_ptr<ScratchMount> mount;
  const std::string error = GetParam().make(videos, mount);
  ASSERT_FALSE(error.empty()) << mount->why();
  const std::string user_file = std::filesystem::is_directory(videos)
                                    ? (videos / "the user's.txt").string()
                                    : videos.string();

  // While the recording runs the copy goes to the next place without trying the save folder.
  const auto copy = write_back.keep_current();
  ASSERT_TRUE(copy.has_value()) << write_back.passed_over();
  EXPECT_EQ(copy->parent_path(), fallback);
  EXPECT_EQ(read_file(*copy), recording.written());
  EXPECT_EQ(write_back.passed_over(), "");

  recording.append("the end");
  auto kept = write_back.write_whole(true, no_announcement);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->place, 1u);
  EXPECT_EQ(kept->file, fallback / (kStem + ".mp4"));
  EXPECT_EQ(read_file(kept->file), recording.written());
  EXPECT_EQ(write_back.passed_over(), videos.string() + ": " + error);
  EXPECT_EQ(names_in(fallback), std::vector<std::string>{kStem + ".mp4"});
  EXPECT_EQ(read_file(user_file), "the user's file");
}

INSTANTIATE_TEST_SUITE_P(Ways, RefusedSaveFolder, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The vanished partial file still takes its space until the recording ends: a copy on the same
// disk needs as much again.
TEST(WriteBack, FullDiskWhileTheVanishedFileStillTakesItsSpace) {
  TempDir base;
  const path disk = base / "disk";
  ScratchMount mount(disk, 5 * 1024);
  ASSERT_TRUE(mount.mounted()) << mount.why();
  const path videos = disk / "화면 녹화";
  std::filesystem::create_directories(videos);
  const path partial = videos / (kStem + "_42_0.partial.webm");
  Recording recording(partial);
  recording.append(std::string(3 << 20, 'A'));
  write_file(disk / "the user's.txt", "the user's file");
  const path fallback = base / "기본 폴더";
  WriteBack write_back(recording.held(), {videos, fallback}, kStem, kPid, "webm");
  std::filesystem::remove_all(videos);

  auto kept = write_back.write_whole(true, no_announcement);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->file, fallback / (kStem + ".webm"));
  EXPECT_EQ(read_file(kept->file), recording.written());
  EXPECT_EQ(write_back.passed_over(), videos.string() + ": No space left on device (os error 28)");
  EXPECT_TRUE(names_in(videos).empty()) << "what did not fit is not left behind";
  EXPECT_EQ(read_file(disk / "the user's.txt"), "the user's file");
}

// While the recording runs, a copy beside it must not take the room the recording still needs;
// once it has ended, the room is the copy's.
TEST(WriteBack, LeavesTheRecordingsOwnDiskItsRoomWhileItRuns) {
  TempDir base;
  const path disk = base / "disk";
  ScratchMount mount(disk, 40 * 1024);
  ASSERT_TRUE(mount.mounted()) << mount.why();
  const path videos = disk / "화면 녹화";
  std::filesystem::create_directories(videos);
  Recording recording(videos / (kStem + "_42_0.partial.mp4"));
  recording.append(std::string(3 << 20, 'A'));
  // The program's own folder cannot take it: the save folder's disk is the only place left.
  write_file(base / "blocked", "a file where a folder would go");
  const path own = base / "blocked" / "복구된 녹화";
  WriteBack write_back(recording.held(), {videos, own}, kStem, kPid, "mp4");
  std::filesystem::remove_all(videos);

  EXPECT_EQ(write_back.keep_current(), std::nullopt);
  EXPECT_EQ(write_back.passed_over(), own.string() + ": Not a directory (os error 20) · " +
                                          videos.string() +
                                          ": No space left on device (os error 28)");

  auto kept = write_back.write_whole(true, no_announcement);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->file, videos / (kStem + ".mp4"));
  EXPECT_EQ(read_file(kept->file), recording.written());
}

TEST(WriteBack, EveryPlaceFailingSaysWhereItTriedAndWhy) {
  TempDir base;
  const path partial = base / (kStem + "_42_0.partial.mp4");
  Recording recording(partial);
  recording.append("recorded");
  write_file(base / "blocked", "a file where a folder would go");
  const path first = base / "blocked" / "save";
  const path second = base / "blocked" / "data";
  WriteBack write_back(recording.held(), {first, second}, kStem, kPid, "mp4");
  std::filesystem::remove(partial);

  EXPECT_EQ(write_back.keep_current(), std::nullopt);
  auto kept = write_back.write_whole(false, no_announcement);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error(), first.string() + ": Not a directory (os error 20) · " + second.string() +
                              ": Not a directory (os error 20)");
  EXPECT_EQ(read_file(base / "blocked"), "a file where a folder would go");
}

}  // namespace
