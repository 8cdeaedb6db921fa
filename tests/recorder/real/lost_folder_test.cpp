// The save folder taken away under a real recording (the engine on the test display and sound
// server, real file systems): the user is told at once, the recording goes on, and what was
// recorded is kept, in the save folder when it takes the file and elsewhere, where the user is
// sent, when it does not. The user's own files are never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"
#include "save_history.h"
#include "tests/support/fixed_time.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/temp_dir.h"

// Last: it brings Xlib, whose macros (None, Bool, Status) other headers use as names.
#include "real_recording.h"

namespace {

using std::filesystem::path;

const std::string kStem = "화면녹화_20260115_093012";

std::vector<std::string> names_in(const path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct Format {
  const char* name;
  bool webm;
};

void PrintTo(const Format& c, std::ostream* out) { *out << c.name; }

class LostFolder : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    // The default save folder is the home folder's Videos: a home of the test's own.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    fallback = home / "Videos" / "화면 녹화";
    noise = std::make_unique<ScreenNoise>();
  }

  const std::string extension() const { return GetParam().webm ? ".webm" : ".mp4"; }

  // Starts recording into `videos`, waits for three seconds of it.
  RecorderStatus start(const path& videos) {
    RecorderHooks hooks;
    hooks.local_time = fixed_time;
    recorder = std::make_unique<Recorder>(Recorder::load(data.path(), hooks).value());
    const auto monitors = enumerate_monitors();
    EXPECT_FALSE(monitors.empty());
    if (monitors.empty()) return {};
    const auto started = recorder->start(0, monitors[0], Region{0, 0, 640, 480}, true,
                                         GetParam().webm, true, videos);
    EXPECT_TRUE(started.ok()) << started.error();
    return wait([](const RecorderStatus& s) { return s.frames >= 90; });
  }

  // Waits until `done` holds or the recording has ended.
  template <typename Done>
  RecorderStatus wait(const Done& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    RecorderStatus s = recorder->status();
    while (!done(s) && is_busy(s.phase) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      s = recorder->status();
    }
    return s;
  }

  // Waits for the user to be told where the recording goes on, records two seconds more and
  // stops; answers the end.
  RecorderStatus record_on_and_stop() {
    RecorderStatus s = wait([](const RecorderStatus& s) { return !s.message.empty(); });
    EXPECT_EQ(s.phase, RecordingPhase::recording) << s.message;
    const std::uint64_t told_at = s.frames;
    s = wait([told_at](const RecorderStatus& s) { return s.frames >= told_at + 60; });
    s = recorder->control(s.session, s.version, "stop");
    return wait([](const RecorderStatus&) { return false; });
  }

  TempDir home;
  TempDir data;
  TempDir base;
  path fallback;
  std::unique_ptr<ScreenNoise> noise;
  std::unique_ptr<Recorder> recorder;
};

TEST_P(LostFolder, RecordingIsWrittenIntoTheSaveFolderAgain) {
  ASSERT_TRUE(noise->ok()) << "no test display";
  const path videos = base / "화면 녹화";
  RecorderStatus s = start(videos);
  ASSERT_GE(s.frames, 90u) << s.message;
  std::filesystem::remove_all(videos);
  s = wait([](const RecorderStatus& s) { return !s.message.empty(); });
  // Told while the recording goes on, not first at its end, where it goes on: under the second
  // name it has had in the program's own folder since it started.
  EXPECT_EQ(s.phase, RecordingPhase::recording);
  const path second = data / "복구된 녹화" /
                      (kStem + "_" + std::to_string(::getpid()) + "_0.partial" + extension());
  EXPECT_EQ(s.message, "녹화 중인 파일이 사라졌습니다. 녹화는 계속되며, " + second.string() +
                           "에 이어서 씁니다.");
  EXPECT_EQ(s.pending, std::vector<path>{second});
  EXPECT_FALSE(std::filesystem::exists(videos)) << "the folder is made again only at the end";

  s = record_on_and_stop();
  ASSERT_EQ(s.phase, RecordingPhase::saved) << s.message;
  const path file = videos / (kStem + extension());
  EXPECT_EQ(s.last, file);
  EXPECT_EQ(s.message, "사라진 녹화 파일을 " + file.string() + "에 다시 저장했습니다.");
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(names_in(videos), std::vector<std::string>{file.filename().string()})
      << "nothing else is left in the folder made again";
  const auto history = load_history(data.path());
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->last, file);
  EXPECT_TRUE(history->pending.empty());
  // The whole recording, the part before the folder went included.
  EXPECT_FALSE(std::filesystem::exists(second));
  const double recorded = s.frames / 30.0;
  EXPECT_GE(decoded_seconds(file), recorded - 0.5) << recorded << " s recorded in " << file;
}

// The user removes the save folder, full of older recordings, with `rm -rf` while recording
// into it: the removal succeeds (no copy lands in the folder while it is being emptied), and the
// recording is still saved whole in the folder made again.
TEST_P(LostFolder, TheUsersRemovalOfAFullSaveFolderSucceeds) {
  ASSERT_TRUE(noise->ok()) << "no test display";
  const path videos = base / "화면 녹화";
  std::filesystem::create_directories(videos);
  for (int i = 0; i < 3000; ++i) write_file(videos / ("older " + std::to_string(i)), "");
  RecorderStatus s = start(videos);
  ASSERT_GE(s.frames, 90u) << s.message;
  const std::string removal = "rm -rf '" + videos.string() + "' 2>&1";
  FILE* rm = ::popen(removal.c_str(), "r");
  ASSERT_NE(rm, nullptr);
  std::string said;
  char line[512];
  while (std::fgets(line, sizeof line, rm) != nullptr) said += line;
  EXPECT_EQ(::pclose(rm), 0) << said;

  s = record_on_and_stop();
  ASSERT_EQ(s.phase, RecordingPhase::saved) << s.message;
  const path file = videos / (kStem + extension());
  EXPECT_EQ(s.last, file);
  EXPECT_EQ(names_in(videos), std::vector<std::string>{file.filename().string()});
  const double recorded = s.frames / 30.0;
  EXPECT_GE(decoded_seconds(file), recorded - 0.5) << recorded << " s recorded in " << file;
}

// What the user does to the save folder while recording into it, with the real commands.
struct Removal {
  const char* name;
  // Lays out the folders, the save folder among them, and answers the save folder; `mount` may
  // hold a file system of the layout's own.
  std::function<path(const path& base, std::unique_ptr<ScratchMount>& mount)> lay_out;
  // The user's shell command for that save folder.
  std::function<std::string(const path& save)> command;
  // Adds to the layout once the recording's partial file stands; may be empty.
  std::function<void(const path& partial)> once_recording = {};
};

void fill(const path& folder, int files) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < files; ++i) write_file(folder / ("older " + std::to_string(i)), "");
}

// Makes a folder in `folder` that a listing of it, which is what `rm -rf` goes by, gives after
// `entry`, and fills it with `files` files. A listing's order is the file system's own (hashed on
// ext4), so names are tried until one comes after.
void fill_listed_after(const path& folder, const path& entry, int files) {
  for (int i = 0;; ++i) {
    const path candidate = folder / ("zz older " + std::to_string(i));
    std::filesystem::create_directory(candidate);
    bool seen_entry = false;
    bool after = false;
    for (const auto& listed : std::filesystem::directory_iterator(folder)) {
      if (listed.path().filename() == entry.filename()) seen_entry = true;
      if (listed.path().filename() == candidate.filename()) {
        after = seen_entry;
        break;
      }
    }
    if (after) return fill(candidate, files);
    std::filesystem::remove(candidate);
  }
}

std::string quoted(const path& p) { return "'" + p.string() + "'"; }

const Removal kRemovals[] = {
    // rm empties the subfolder after it took the partial file: the save folder itself hears
    // nothing for as long as that takes.
    {"FolderWithALargeSubfolder",
     [](const path& base, std::unique_ptr<ScratchMount>&) {
       std::filesystem::create_directories(base / "화면 녹화");
       return base / "화면 녹화";
     },
     [](const path& save) { return "rm -rf " + quoted(save); },
     [](const path& partial) { fill_listed_after(partial.parent_path(), partial, 20000); }},
    // The same one folder up: rm is done with the save folder long before the parent.
    {"ParentWithALargeSibling",
     [](const path& base, std::unique_ptr<ScratchMount>&) {
       const path save = base / "parent" / "화면 녹화";
       std::filesystem::create_directories(save);
       fill_listed_after(save.parent_path(), save, 20000);
       return save;
     },
     [](const path& save) { return "rm -rf " + quoted(save.parent_path()); }},
    {"RemovedAndMadeAgain",
     [](const path& base, std::unique_ptr<ScratchMount>&) {
       fill(base / "화면 녹화", 300);
       return base / "화면 녹화";
     },
     [](const path& save) { return "rm -rf " + quoted(save) + " && mkdir " + quoted(save); }},
    {"Emptied",
     [](const path& base, std::unique_ptr<ScratchMount>&) {
       fill(base / "화면 녹화", 3000);
       return base / "화면 녹화";
     },
     [](const path& save) { return "rm -rf " + quoted(save) + "/*"; }},
    // No second name can be made across file systems: the copy stays out of the user's way.
    {"OnAnotherFileSystem",
     [](const path& base, std::unique_ptr<ScratchMount>& mount) {
       mount = std::make_unique<ScratchMount>(base / "disk", 256 * 1024);
       if (!mount->mounted()) return path();
       fill(base / "disk" / "화면 녹화", 3000);
       return base / "disk" / "화면 녹화";
     },
     [](const path& save) { return "rm -rf " + quoted(save); }},
};

struct RemovalCase {
  Format format;
  Removal removal;
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.removal.name << c.format.name; }

class SaveFolderTakenAway : public ::testing::TestWithParam<RemovalCase> {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  }
  TempDir home;
  TempDir data;
  TempDir base;
};

// Whatever the user's command takes with the save folder, it succeeds: the recording never puts
// anything into a folder being removed. The recording goes on and is saved whole in the save
// folder, made again (or as the user made it again) at the end.
TEST_P(SaveFolderTakenAway, TheUsersCommandSucceedsAndTheRecordingIsSavedWhole) {
  const RemovalCase& c = GetParam();
  ScreenNoise noise;
  ASSERT_TRUE(noise.ok()) << "no test display";
  std::unique_ptr<ScratchMount> mount;
  const path save = c.removal.lay_out(base.path(), mount);
  ASSERT_FALSE(save.empty()) << mount->why();
  RecorderHooks hooks;
  hooks.local_time = fixed_time;
  Recorder recorder = Recorder::load(data.path(), hooks).value();
  const auto monitors = enumerate_monitors();
  ASSERT_FALSE(monitors.empty());
  ASSERT_TRUE(
      recorder.start(0, monitors[0], Region{0, 0, 640, 480}, true, c.format.webm, true, save).ok());
  const auto wait = [&](const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    RecorderStatus s = recorder.status();
    while (!done(s) && is_busy(s.phase) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      s = recorder.status();
    }
    return s;
  };
  RecorderStatus s = wait([](const RecorderStatus& s) { return s.frames >= 60; });
  ASSERT_GE(s.frames, 60u) << s.message;
  if (c.removal.once_recording) c.removal.once_recording(s.pending.back());

  const std::string command = c.removal.command(save) + " 2>&1";
  FILE* shell = ::popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  std::string said;
  char line[512];
  while (std::fgets(line, sizeof line, shell) != nullptr) said += line;
  EXPECT_EQ(::pclose(shell), 0) << command << ": " << said;

  s = wait([](const RecorderStatus& s) { return !s.message.empty(); });
  const std::uint64_t told_at = s.frames;
  s = wait([told_at](const RecorderStatus& s) { return s.frames >= told_at + 30; });
  s = recorder.control(s.session, s.version, "stop");
  s = wait([](const RecorderStatus&) { return false; });
  ASSERT_EQ(s.phase, RecordingPhase::saved) << s.message;
  const path file = save / (kStem + (c.format.webm ? ".webm" : ".mp4"));
  EXPECT_EQ(s.last, file);
  EXPECT_TRUE(s.pending.empty());
  const double recorded = s.frames / 30.0;
  EXPECT_GE(decoded_seconds(file), recorded - 0.5) << recorded << " s recorded in " << file;
  EXPECT_TRUE(std::filesystem::is_empty(data / "복구된 녹화")) << "nothing is left behind";
}

std::vector<RemovalCase> removal_cases() {
  std::vector<RemovalCase> cases;
  for (const auto& removal : kRemovals) {
    for (const Format format : {Format{"Mp4", false}, Format{"Webm", true}}) {
      cases.push_back({format, removal});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, SaveFolderTakenAway, ::testing::ValuesIn(removal_cases()),
                         [](const auto& info) {
                           return std::string(info.param.removal.name) + info.param.format.name;
                         });

// The folder removed and a read-only file system mounted in its place: the recording goes to
// the default save folder, beside a file of the user's under the name it would have taken.
TEST_P(LostFolder, ReadOnlyFolderInItsPlaceSendsTheRecordingToTheDefaultFolder) {
  ASSERT_TRUE(noise->ok()) << "no test display";
  const path videos = base / "save";
  std::filesystem::create_directories(fallback);
  const path users_file = fallback / (kStem + extension());
  write_file(users_file, "the user's earlier recording");
  RecorderStatus s = start(videos);
  ASSERT_GE(s.frames, 90u) << s.message;

  std::filesystem::remove_all(videos);
  ScratchMount read_only(videos, 1024);
  ASSERT_TRUE(read_only.mounted()) << read_only.why();
  ASSERT_TRUE(read_only.make_read_only());

  s = record_on_and_stop();
  ASSERT_EQ(s.phase, RecordingPhase::failed) << s.message;
  const path file = fallback / (kStem + "_01" + extension());
  EXPECT_EQ(s.message, "녹화 파일을 저장 폴더에 쓰지 못해 " + fallback.string() +
                           "에 보관했습니다 · " + videos.string() +
                           ": Read-only file system (os error 30) · 복구 확인 필요 " +
                           file.string());
  EXPECT_EQ(s.pending, std::vector<path>{file});
  EXPECT_EQ(load_history(data.path())->pending, std::vector<path>{file});
  EXPECT_EQ(read_file(users_file), "the user's earlier recording");
  const double recorded = s.frames / 30.0;
  EXPECT_GE(decoded_seconds(file), recorded - 1.5) << recorded << " s recorded in " << file;
}

// The save folder on a disk that the vanished file still fills: the copy does not fit beside
// it, neither while recording nor at the end, and goes to the default save folder instead.
TEST_P(LostFolder, FullDiskWhileWritingBackSendsTheRecordingToTheDefaultFolder) {
  ASSERT_TRUE(noise->ok()) << "no test display";
  const path disk = base / "disk";
  ScratchMount small(disk, 32 * 1024);
  ASSERT_TRUE(small.mounted()) << small.why();
  const path videos = disk / "화면 녹화";
  RecorderStatus s = start(videos);
  ASSERT_GE(s.frames, 90u) << s.message;

  // Paused, so that the recording itself writes nothing more until the stop: the disk is as
  // full as the test makes it, however slow the machine.
  s = recorder->control(s.session, s.version, "pause");
  s = wait([](const RecorderStatus& s) { return s.pause_taken; });
  ASSERT_TRUE(s.pause_taken) << s.message;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what was encoded settles
  // The user's file takes all but half of what the recording holds: enough for the recording
  // to finish, not for a copy of it.
  struct stat partial {};
  ASSERT_EQ(::stat(s.pending.back().c_str(), &partial), 0);
  const auto free_bytes = std::filesystem::space(disk).available;
  const std::string filler(free_bytes - static_cast<std::uintmax_t>(partial.st_size) / 2, 'U');
  write_file(disk / "the user's.bin", filler);
  std::filesystem::remove_all(videos);

  s = wait([](const RecorderStatus& s) { return !s.message.empty(); });
  s = recorder->control(s.session, s.version, "stop");
  s = wait([](const RecorderStatus&) { return false; });
  ASSERT_EQ(s.phase, RecordingPhase::failed) << s.message;
  const path file = fallback / (kStem + extension());
  EXPECT_EQ(s.message, "녹화 파일을 저장 폴더에 쓰지 못해 " + fallback.string() +
                           "에 보관했습니다 · " + videos.string() +
                           ": No space left on device (os error 28) · 복구 확인 필요 " +
                           file.string());
  EXPECT_EQ(s.pending, std::vector<path>{file});
  EXPECT_TRUE(read_file(disk / "the user's.bin") == filler) << "the user's file changed";
  EXPECT_TRUE(names_in(videos).empty());
  const double recorded = s.frames / 30.0;
  EXPECT_GE(decoded_seconds(file), recorded - 1.5) << recorded << " s recorded in " << file;
}

INSTANTIATE_TEST_SUITE_P(Formats, LostFolder,
                         ::testing::Values(Format{"Mp4", false}, Format{"Webm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
