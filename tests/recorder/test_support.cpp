#include "test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "utf16.h"

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "pelmora-recorder-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

Monitor as_monitor(const ScriptedMonitor& scripted) {
  return Monitor{*utf16::to_utf8(scripted.id.c_str()),
                 *utf16::to_utf8(scripted.name.c_str()),
                 scripted.primary,
                 scripted.left,
                 scripted.top,
                 scripted.width,
                 scripted.height};
}

std::tm fixed_time() {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 15;
  time.tm_hour = 9;
  time.tm_min = 30;
  time.tm_sec = 12;
  return time;
}

RecorderHooks fixed_clock_hooks() { return RecorderHooks{fixed_time, nullptr}; }

RecorderStatus wait_for(const Recorder& recorder,
                        const std::function<bool(const RecorderStatus&)>& done) {
  // Only a guard against a hang; a loaded machine may take long, a correct run never this long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    RecorderStatus status = recorder.status();
    if (done(status)) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the recorder never reached the expected state; phase "
                    << phase_word(status.phase);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RecorderStatus wait_until_not_busy(const Recorder& recorder) {
  return wait_for(recorder, [](const RecorderStatus& s) { return !is_busy(s.phase); });
}
