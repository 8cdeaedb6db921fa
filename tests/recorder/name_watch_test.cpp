// Being told that a file's name went, on a real file system: every way the name can go wakes the
// wait (well before its long timeout), changes beside the file do not, and a wake ends it.
#include "platform/name_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using std::filesystem::path;
using namespace std::chrono_literals;

// Far longer than any event takes to arrive: a wait that lasts it was never woken.
constexpr auto kNever = 60s;

struct Loss {
  const char* name;
  // Takes the name `base/outer/videos/file` away from the file.
  std::function<void(const path& base)> make;
};

const Loss kLosses[] = {
    {"FileDeleted", [](const path& base) { std::filesystem::remove(base / "outer/videos/file"); }},
    {"FileRenamed",
     [](const path& base) {
       std::filesystem::rename(base / "outer/videos/file", base / "outer/videos/other");
     }},
    {"AnotherFileMovedOverIt",
     [](const path& base) {
       write_file(base / "outer/videos/new", "another");
       std::filesystem::rename(base / "outer/videos/new", base / "outer/videos/file");
     }},
    {"FolderRemoved", [](const path& base) { std::filesystem::remove_all(base / "outer/videos"); }},
    {"FolderMoved",
     [](const path& base) {
       std::filesystem::rename(base / "outer/videos", base / "outer/trash");
     }},
    {"FolderAboveMoved",
     [](const path& base) { std::filesystem::rename(base / "outer", base / "moved"); }},
    {"FolderReplacedByALinkToItself",
     [](const path& base) {
       std::filesystem::rename(base / "outer/videos", base / "outer/trash");
       std::filesystem::create_symlink("videos", base / "outer/videos");
     }},
};

class NameGoes : public ::testing::TestWithParam<Loss> {};

TEST_P(NameGoes, WakesTheWaitOnce) {
  TempDir base;
  std::filesystem::create_directories(base / "outer/videos");
  write_file(base / "outer/videos/file", "recorded");
  const auto watch = platform::watch_name(base / "outer/videos/file");
  GetParam().make(base.path());
  EXPECT_TRUE(watch->wait(kNever));
  // What came together was told together.
  EXPECT_FALSE(watch->wait(10ms));
}

INSTANTIATE_TEST_SUITE_P(Ways, NameGoes, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder removed with what it holds loses the file's name long before the folder goes. The
// recording keeps a name of its own elsewhere, so nothing waits for the removal to end: the wait
// is told as soon as the name goes, while the remover is still held up.
TEST(NameWatch, TellsAtOnceWhileTheFolderIsStillBeingEmptied) {
  TempDir base;
  const path videos = base / "videos";
  std::filesystem::create_directories(videos);
  for (int i = 0; i < 3000; ++i) write_file(videos / ("older " + std::to_string(i)), "");
  write_file(videos / "file", "recorded");
  const auto watch = platform::watch_name(videos / "file");
  std::atomic<bool> told{false};
  std::thread remover([&] {
    std::filesystem::remove(videos / "file");
    // Held up until told: a wait that wants the removal done first never ends.
    const auto until = std::chrono::steady_clock::now() + kNever;
    while (!told && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    std::filesystem::remove_all(videos);
  });
  told = watch->wait(kNever);
  EXPECT_TRUE(told.load());
  EXPECT_TRUE(std::filesystem::exists(videos / "older 0")) << "told only once the folder went";
  told = true;
  remover.join();
}

TEST(NameWatch, ChangesBesideTheFileAreNotTold) {
  TempDir base;
  const path videos = base / "videos";
  std::filesystem::create_directories(videos);
  write_file(videos / "file", "recorded");
  const auto watch = platform::watch_name(videos / "file");
  write_file(videos / "copy", "a copy beside it");
  write_file(videos / "file", "written into");
  std::filesystem::rename(videos / "copy", videos / "copy moved");
  std::filesystem::remove(videos / "copy moved");
  std::filesystem::create_directories(base / "beside");
  EXPECT_FALSE(watch->wait(50ms));
}

TEST(NameWatch, WakeEndsTheWaitUnderWayOrTheNextOne) {
  TempDir base;
  write_file(base / "file", "recorded");
  const auto watch = platform::watch_name(base / "file");
  bool told = true;
  std::thread waiting([&] { told = watch->wait(kNever); });
  std::this_thread::sleep_for(20ms);
  watch->wake();
  waiting.join();
  EXPECT_FALSE(told);

  watch->wake();
  EXPECT_FALSE(watch->wait(kNever));
}

}  // namespace
