// The partial file held open through a recording: noticing that its name went.
#include "held_partial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using std::filesystem::path;

const std::string kStem = "화면녹화_20260115_093012";

TEST(HeldPartial, NoticesADeletedFileAndARemovedOrRenamedFolder) {
  TempDir base;
  for (const auto& take_away :
       {+[](const path& file) { std::filesystem::remove(file); },
        +[](const path& file) { std::filesystem::remove_all(file.parent_path()); },
        +[](const path& file) {
          std::filesystem::rename(file.parent_path(), file.parent_path().string() + " old");
        }}) {
    const path folder = base.path() / "videos";
    std::filesystem::create_directories(folder);
    const path partial = folder / (kStem + "_1_0.partial.mp4");
    write_file(partial, "recorded");
    const HeldPartial held(partial);
    EXPECT_FALSE(held.lost());
    take_away(partial);
    EXPECT_TRUE(held.lost());
    // A new file under the old name is not the recording either.
    std::filesystem::create_directories(folder);
    write_file(partial, "another");
    EXPECT_TRUE(held.lost());
    std::filesystem::remove_all(base.path() / "videos");
    std::filesystem::remove_all(base.path() / "videos old");
  }
}

// The name can fail to lead anywhere for other reasons than a missing file: a save folder
// replaced by a link to itself answers "too many levels of symbolic links".
TEST(HeldPartial, NameThatNoLongerResolvesIsLost) {
  TempDir base;
  const path folder = base.path() / "videos";
  std::filesystem::create_directories(folder);
  const path partial = folder / (kStem + "_1_0.partial.webm");
  write_file(partial, "recorded");
  const HeldPartial held(partial);
  std::filesystem::rename(folder, base.path() / "moved");
  std::filesystem::create_symlink("videos", folder);
  struct stat info {};
  ASSERT_NE(::stat(partial.c_str(), &info), 0);
  ASSERT_EQ(errno, ELOOP);
  EXPECT_TRUE(held.lost());
}

// Only an error that says the name no longer leads to the file is a loss; one that passes (the
// disk, the memory, a network folder) is looked at again, so that a healthy recording is not
// written out a second time.
TEST(HeldPartial, OnlyErrorsThatMeanTheNameIsGoneAreALoss) {
  TempDir base;
  const path partial = base.path() / (kStem + "_1_0.partial.mp4");
  write_file(partial, "recorded");
  struct Case {
    int error;
    bool lost;
  };
  for (const Case c :
       {Case{ENOENT, true}, Case{ENOTDIR, true}, Case{ELOOP, true}, Case{EACCES, true},
        Case{ENAMETOOLONG, true}, Case{EIO, false}, Case{ENOMEM, false}, Case{EOVERFLOW, false},
        Case{EINTR, false}, Case{ESTALE, false}}) {
    int failing = 0;
    FileCalls calls;
    calls.stat = [&](const char* name, struct stat* info) {
      if (failing == 0) return ::stat(name, info);
      errno = failing;
      return -1;
    };
    const HeldPartial held(partial, calls);
    EXPECT_TRUE(held.still_named());
    failing = c.error;
    EXPECT_EQ(held.lost(), c.lost) << std::strerror(c.error);
    // At the end no error is taken on trust: the recording is then written back, not left to a
    // name that may not hold it.
    EXPECT_FALSE(held.still_named()) << std::strerror(c.error);
  }
}

}  // namespace
