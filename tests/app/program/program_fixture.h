// The program started on the fake shell with the engine double: its data folder in a fresh
// temporary folder, its watcher threads counted and joined, page calls made as the page makes
// them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_setup.h"
#include "platform/fake/fake_shell.h"
#include "tests/support/engine_double.h"
#include "tests/support/temp_dir.h"

// The JSON the page sends for the double's primary monitor and a region on it.
nlohmann::json monitor_arg();
nlohmann::json region_arg(std::uint32_t x = 0, std::uint32_t y = 0, std::uint32_t width = 640,
                          std::uint32_t height = 360);
// The page's `start` arguments for that monitor and the default region: cursor shown, WebM, no
// sound, recorded into `folder`.
nlohmann::json start_args(nlohmann::json version, const std::string& folder);

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest();
  ~ProgramTest() override;

  // Runs the setup step as the shell does once "main" exists.
  void start_program();

  App& app() { return *program_.app; }
  platform::FakeWindow& panel() { return shell_.main_window(); }

  // A synchronous call answers before it returns; an asynchronous one is waited for.
  platform::FakeShell::Answer call(const std::string& name, nlohmann::json args = {});
  nlohmann::json answer_json(const std::string& name, nlohmann::json args = {});

  // Pumps the main queue until `done` holds; fails the test after a generous deadline.
  void pump_until(const std::function<bool()>& done);
  RecorderStatus status() { return app().recorder.status(); }
  // Starts a recording through the page's `start` with the current version.
  RecorderStatus start_recording();
  void wait_until_not_busy();

  // Window operations since the last call, with the engine's flush and border calls and the
  // start of the recording thread merged in in the order they happened (main thread only).
  std::vector<std::string> take_order();

  // How often each watcher period was slept, by milliseconds.
  int sleeps_of(std::chrono::milliseconds period);
  int watcher_threads_started() { return watcher_threads_; }

  TempDir data_;
  TempDir videos_;
  platform::FakeShell shell_;
  AppHandleSlot slot_;
  Program program_;

 private:
  void note(const std::string& what);

  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
  std::atomic<int> watcher_threads_{0};
  std::mutex sleeps_lock_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> order_;
  size_t seen_operations_ = 0;
};
