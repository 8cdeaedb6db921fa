// The partial file held open through a recording: noticing that its name went, and writing what
// it holds into the save folder again.
#include "held_partial.h"

#include <gtest/gtest.h>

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

TEST(HeldPartial, WritesWhatItHoldsIntoTheFolderMadeAgainUnderAFreeFinalName) {
  TempDir base;
  const path folder = base.path() / "화면 녹화";
  std::filesystem::create_directories(folder);
  const path partial = folder / (kStem + "_1_0.partial.webm");
  const std::string bytes(3 << 20, 'R');
  write_file(partial, bytes);
  const HeldPartial held(partial);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  write_file(folder / (kStem + ".webm"), "earlier");

  const auto written = held.write_out(folder, kStem, "webm");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value(), folder / (kStem + "_01.webm"));
  EXPECT_EQ(read_file(written.value()), bytes);
  EXPECT_EQ(read_file(folder / (kStem + ".webm")), "earlier");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary copy is left
}

TEST(HeldPartial, TellsWhereItCouldNotWrite) {
  TempDir base;
  const path partial = base.path() / (kStem + "_1_0.partial.mp4");
  write_file(partial, "recorded");
  const HeldPartial held(partial);
  std::filesystem::remove(partial);
  write_file(base.path() / "blocked", "a file where a folder would go");
  const path folder = base.path() / "blocked" / "videos";

  const auto written = held.write_out(folder, kStem, "mp4");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "녹화 파일을 " + folder.string() +
                                 "에 다시 쓰지 못했습니다 · Not a directory (os error 20)");
  EXPECT_EQ(read_file(base.path() / "blocked"), "a file where a folder would go");
}

}  // namespace
