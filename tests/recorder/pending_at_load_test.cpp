// What a start makes of the recordings a process that died left behind: each one offered once,
// under a name that holds it, and only when it can open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recorder.h"
#include "save_history.h"
#include "tests/support/temp_dir.h"

namespace {

using std::filesystem::path;

// The first bytes of a file a writer made: a box size and "ftyp".
const std::string kHeader(
    "\0\0\0\x1c"
    "ftypisom",
    12);

class LoadAfterACrash : public ::testing::Test {
 protected:
  LoadAfterACrash() {
    std::filesystem::create_directories(videos);
    std::filesystem::create_directories(recovered);
  }

  RecorderStatus load(const std::vector<path>& pending,
                     const std::optional<path>& last = std::nullopt) {
    EXPECT_TRUE(write_history(data.path(), History{last, std::nullopt, pending}).ok());
    auto loaded = Recorder::load(data.path());
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return loaded.ok() ? loaded->status() : RecorderStatus{};
  }

  TempDir data;
  TempDir base;
  const path videos = base / "화면 녹화";
  const path recovered = data / "복구된 녹화";
  const path older = videos / "화면녹화_20260114_080000_7_0.partial.mp4";
  const path partial = videos / "화면녹화_20260115_093012_42_0.partial.mp4";
  const path second = recovered / partial.filename();
};

// The partial file (or its folder) went and the process died before the end: the second name
// holds the whole recording and is offered where the partial file stood.
TEST_F(LoadAfterACrash, SecondNameTakesThePlaceOfAPartialFileThatWent) {
  write_file(older, kHeader + "older");
  write_file(second, kHeader + "recorded");
  const path newest = videos / "화면녹화_20260115_100000_42_0.partial.mp4";
  write_file(newest, kHeader + "newest");
  const RecorderStatus s = load({older, partial, newest});
  EXPECT_EQ(s.pending, (std::vector<path>{older, second, newest}));
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(read_file(second), kHeader + "recorded");
}

// The process died while the partial file still stood: the second name was only a second name.
TEST_F(LoadAfterACrash, SecondNameOfAPartialFileThatStandsGoes) {
  write_file(partial, kHeader + "recorded");
  std::filesystem::create_hard_link(partial, second);
  const RecorderStatus s = load({partial});
  EXPECT_EQ(s.pending, std::vector<path>{partial});
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(read_file(partial), kHeader + "recorded");
}

// Under the second name stands another file than the partial file: neither is touched.
TEST_F(LoadAfterACrash, AnotherFileUnderTheSecondNameStays) {
  write_file(partial, kHeader + "recorded");
  write_file(second, kHeader + "something else");
  const RecorderStatus s = load({partial});
  EXPECT_EQ(s.pending, std::vector<path>{partial});
  EXPECT_EQ(read_file(second), kHeader + "something else");
}

// The process died after the history named the finished file but before the second name went:
// the recording has its final name, and its second name goes. A file there with no other name
// is nobody's to remove.
TEST_F(LoadAfterACrash, LeftoverSecondNameOfAFinishedRecordingGoes) {
  const path finished = videos / "화면녹화_20260115_093012.mp4";
  write_file(finished, kHeader + "recorded");
  std::filesystem::create_hard_link(finished, second);
  const path alone = recovered / "화면녹화_20260113_090000_5_0.partial.mp4";
  write_file(alone, kHeader + "alone");
  const RecorderStatus s = load({});
  EXPECT_TRUE(s.pending.empty());
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(read_file(finished), kHeader + "recorded");
  EXPECT_EQ(read_file(alone), kHeader + "alone");
}

// The process died right after the final rename, before the history said so: the history names
// the finished file as last and still lists the partial file. The recording is that last file,
// offered once, and its second name goes.
TEST_F(LoadAfterACrash, KilledRightAfterTheFinalRenameKnowsOnlyTheFinishedFile) {
  const path finished = videos / "화면녹화_20260115_093012.mp4";
  write_file(finished, kHeader + "recorded");
  std::filesystem::create_hard_link(finished, second);
  const RecorderStatus s = load({partial}, finished);
  EXPECT_EQ(s.last, finished);
  EXPECT_TRUE(s.pending.empty());
  EXPECT_FALSE(std::filesystem::exists(second));
}

// A copy cut off before its header was written opens as nothing: it is not offered for
// recovery, stays on disk, and the user is told.
TEST_F(LoadAfterACrash, CopyWithoutItsHeaderIsNotOfferedAndTheUserIsTold) {
  const path copy = recovered / "화면녹화_20260115_093012_42_1.partial.webm";
  write_file(copy, std::string(64 << 10, '\0') + "clusters");
  write_file(older, kHeader + "older");
  const RecorderStatus s = load({copy, older});
  EXPECT_EQ(s.pending, std::vector<path>{older});
  EXPECT_EQ(s.message, "머리 부분을 쓰기 전에 끊긴 녹화 사본은 열 수 없어 목록에서 뺐습니다 · " +
                           copy.string());
  EXPECT_TRUE(std::filesystem::exists(copy));
}

}  // namespace
