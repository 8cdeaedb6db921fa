// Folders, files and waiting for the recorder, shared by the recorder's tests.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_double.h"
#include "monitors.h"
#include "recorder.h"

// A fresh folder under `parent` (the work folder's file system by default), removed again.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The Monitor the engine double reports for `scripted`.
Monitor as_monitor(const ScriptedMonitor& scripted);

// 15 January 2026, 09:30:12 local time.
std::tm fixed_time();
// Hooks with a fixed clock and the real thread start.
RecorderHooks fixed_clock_hooks();

// Polls the status until `done` holds; fails the test after a generous deadline.
RecorderStatus wait_for(const Recorder& recorder,
                        const std::function<bool(const RecorderStatus&)>& done);
RecorderStatus wait_until_not_busy(const Recorder& recorder);

// Resets the engine double before each test.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine_double(); }
};
