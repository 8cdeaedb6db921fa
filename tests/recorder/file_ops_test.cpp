/*
 * Checks the file moves, which return 0 or an errno value instead of throwing, and the naming of
 * temporary files, all on real file systems.
 */
#include "file_ops.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <set>
#include <string>

#include "test_support.h"

namespace {

TEST(FileMoves, WithoutReplaceNeverReplacesByEitherWay) {
  TempDir dir;
  for (auto move : {move_without_replace, move_by_link}) {
    write_file(dir / "a", "new");
    write_file(dir / "b", "earlier");
    // A refused move must leave both the source and the earlier target intact.
    EXPECT_EQ(move(dir / "a", dir / "b"), EEXIST);
    EXPECT_EQ(read_file(dir / "a"), "new");
    EXPECT_EQ(read_file(dir / "b"), "earlier");
    EXPECT_EQ(move(dir / "a", dir / "c"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    EXPECT_EQ(read_file(dir / "c"), "new");
    EXPECT_EQ(move(dir / "a", dir / "d"), ENOENT);
    // Frees the name for the second way of moving, which would otherwise get EEXIST where 0 is
    // expected.
    std::filesystem::remove(dir / "c");
  }
}

TEST(FileMoves, AcrossFileSystemsIsRefusedWithExdev) {
  TempDir work;
  // Needs the default temporary folder to be on another file system than /dev/shm.
  TempDir shm("/dev/shm");
  write_file(work / "a", "x");
  EXPECT_EQ(move_without_replace(work / "a", shm / "a"), EXDEV);
  EXPECT_EQ(move_by_link(work / "a", shm / "a"), EXDEV);
  EXPECT_EQ(move_replacing(work / "a", shm / "a"), EXDEV);
  EXPECT_EQ(read_file(work / "a"), "x");
}

TEST(TempFiles, NamesHaveSixCharactersFromTheAlphabetAndAreNew) {
  TempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    auto temp = create_temp_file(dir.path(), ".tmp", ".mp4");
    ASSERT_TRUE(temp.ok()) << temp.error();
    const std::string name = temp->path.filename();
    // 4 for ".tmp", 6 random characters and 4 for ".mp4" make 14.
    ASSERT_EQ(name.size(), 14u);
    for (char c : name.substr(4, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);
}

}  // namespace
