// The program's shared states, held together for the whole run, and the handle that the
// commands, the tray, the watchers and the border overlay reach them by.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "recorder.h"

// The session of the capture that `start` began with the panel hidden; 0 when none.
struct HiddenCapture {
  std::atomic<std::uint64_t> session{0};
};

// The latest accepted capture and the part of the screen it records (virtual-screen pixels): the
// panel is kept out of that part while the capture runs. Session 0: none yet.
struct CaptureArea {
  std::mutex lock;
  std::uint64_t session = 0;  // guarded by lock
  platform::Rect area;        // guarded by lock
};

// Registered global shortcut id -> action name ("pause", "select", "record").
struct KeyActions {
  std::mutex lock;
  std::map<std::uint32_t, std::string> actions;
};

// The shortcuts this program has registered with the system, in the order added.
struct RegisteredKeys {
  std::mutex lock;
  std::vector<platform::Hotkey> keys;
};

// The panel's outer position and inner size, physical pixels.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

struct Widget {
  explicit Widget(std::filesystem::path file) : position_file(std::move(file)) {}

  const std::filesystem::path position_file;
  std::mutex geometry_lock;
  std::optional<WindowGeometry> saved_geometry;  // guarded by geometry_lock
  std::atomic<bool> active{false};
  // The tray's "exit" was chosen: a close in widget mode ends the program instead of hiding.
  std::atomic<bool> quitting{false};
};

// How the watchers wait and get their threads; tests drive both.
struct WatcherHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts `body` on a detached thread; a thread that cannot be made ends the program.
  std::function<void(std::function<void()> body)> start_thread;
};
WatcherHooks with_default_watcher_hooks(WatcherHooks hooks);

// The folder the user last chose in the folder picker during this run.
struct ChosenFolder {
  std::mutex lock;
  std::optional<std::filesystem::path> folder;  // guarded by lock
};

struct App {
  App(platform::Shell& shell_, std::string product, Recorder recorder_, WatcherHooks hooks)
      : shell(shell_),
        product_name(std::move(product)),
        recorder(std::move(recorder_)),
        watchers(with_default_watcher_hooks(std::move(hooks))) {}

  platform::Shell& shell;
  const std::string product_name;
  Recorder recorder;
  HiddenCapture hidden_capture;
  CaptureArea capture_area;
  KeyActions key_actions;
  RegisteredKeys registered_keys;
  std::unique_ptr<Widget> widget;  // built by setup_widget_and_tray
  ChosenFolder chosen_folder;
  const WatcherHooks watchers;
};

// A process-wide slot written at most once with the application handle; the border overlay's
// callbacks read it and do nothing while it is empty.
class AppHandleSlot {
 public:
  // The first fill wins; answers whether this one did.
  bool fill(App& app) {
    App* empty = nullptr;
    return slot_.compare_exchange_strong(empty, &app);
  }
  App* get() const { return slot_.load(); }

 private:
  std::atomic<App*> slot_{nullptr};
};

AppHandleSlot& global_app_handle();

// Ends the program with the text on the error stream, for failures that must not go on.
[[noreturn]] void fatal_error(const std::string& text);

// The shell's result as the program's result, text unchanged.
inline Result<void> from_shell(const platform::Status& status) {
  if (!status) return Failure{status.error()};
  return {};
}
