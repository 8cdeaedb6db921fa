// The desktop shell that hosts the page: the window "main", the page's command channel and
// events, the main thread and the task runtime, monitors, dialogs, global hotkeys, the tray
// icon, one running instance and child processes. Sizes and positions are physical pixels
// unless a name says logical.
//
// Threads: the shell's event loop runs on the main thread. Window operations and queries made
// there take effect before they return, and each one sees the one before. Made on another thread,
// an operation is handed to the main thread and reports success, and a query waits for the main
// thread's answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

struct Position {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// A monitor as the shell sees it: its whole area, the part of it not taken by panels, and the
// factor between logical and physical pixels.
struct ShellMonitor {
  std::string name;
  Rect bounds;
  Rect work_area;
  double scale = 1.0;
  bool operator==(const ShellMonitor&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<Position> outer_position() = 0;
  virtual Result<Size> inner_size() = 0;
  virtual Result<Size> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  // The native window id the engine's window queries take.
  virtual Result<std::uintptr_t> native_handle() = 0;
  // None when the shell knows no monitor for the window.
  virtual Result<std::optional<ShellMonitor>> current_monitor() = 0;
  // Whether the page has been laid out at the window's inner size, the one it has or was last
  // asked for: what the page measured before then belongs to another size of the window.
  virtual Result<bool> page_at_window_size() = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_outer_position(Position position) = 0;
  virtual Status set_inner_size(Size size) = 0;
  virtual Status set_inner_size_logical(LogicalSize size) = 0;
  // None removes the minimum size.
  virtual Status set_min_size_logical(std::optional<LogicalSize> size) = 0;
  virtual Status set_resizable(bool resizable) = 0;
  virtual Status set_decorations(bool decorated) = 0;
  // Always handed to the main thread: the request reaches the close handler there later, which
  // may prevent it. An allowed close of the last window ends the event loop.
  virtual Status close() = 0;
  // Moves the window with the pointer until the button is released.
  virtual Status start_dragging() = 0;
};

// The one answer to a page call. Copies share one state, so a task can take the responder with
// it; the first answer or rejection counts and later ones are dropped. Usable from any thread.
class Responder {
 public:
  // Receives (true, JSON text) for an answer and (false, error text) for a rejection.
  using Sink = std::function<void(bool ok, std::string text)>;

  explicit Responder(Sink sink);
  void answer(std::string json);
  void reject(std::string text);
  bool done() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A call of the page: the command's name, its arguments as sent and the window of the page.
struct Call {
  std::string name;
  nlohmann::json args;
  Window* window = nullptr;
  Responder responder;
};

// True when the name is one of the program's commands: the call has then been (or will be)
// answered through its responder. False: the shell rejects it as an unknown command.
using CommandHandler = std::function<bool(Call& call)>;

class CloseRequest {
 public:
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// The tray icon: a left click activates it and opens no menu; the right button opens the menu.
struct TraySpec {
  std::string tooltip;
  std::vector<TrayItem> menu;
  std::function<void()> on_activate;
  std::function<void(const std::string& item_id)> on_menu;
  // A tray host started or stopped showing the icon (what tray_shown answers now); main thread.
  std::function<void(bool shown)> on_shown_changed;
};

// A global shortcut. The same modifiers and key always give the same id.
struct Hotkey {
  enum Modifier : uint32_t { kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };
  uint32_t modifiers = 0;
  std::string code;  // the UI Events code of the key, such as "F8" or "KeyA"
  uint32_t id = 0;
};

enum class KeyState { pressed, released };
using HotkeyHandler = std::function<void(const Hotkey& hotkey, KeyState state)>;

// "Ctrl+Shift+F8": modifiers (any order, any letter case) and one key code joined with "+".
Result<Hotkey> parse_hotkey(std::string_view text);

struct SaveFilter {
  std::string name;
  std::string extension;
};

class Shell {
 public:
  using Task = std::function<void()>;

  virtual ~Shell() = default;

  // Main thread and the task runtime. post runs the task on the main thread later and is
  // refused once the event loop has ended; spawn runs it on a runtime worker, spawn_blocking on
  // the pool for work that blocks for long.
  virtual bool on_main_thread() const = 0;
  virtual Status post(Task task) = 0;
  virtual void spawn(Task task) = 0;
  virtual void spawn_blocking(Task task) = 0;

  // Windows by label; null when there is none.
  virtual Window* window(std::string_view label) = 0;
  // The monitor that holds the point, none when no monitor does.
  virtual std::optional<ShellMonitor> monitor_at(Position point) = 0;
  virtual std::optional<ShellMonitor> primary_monitor() = 0;

  // Sends an event with a JSON payload to every listener of the page.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The program's own data folder (the user's data folder joined with the identifier); it may
  // not exist yet.
  virtual Result<std::filesystem::path> local_data_dir() = 0;

  // Dialogs wait on the calling task and run on the main thread; never call them there.
  // None when the user cancelled. The file dialogs open in `folder` (never in the process's
  // working folder).
  virtual Result<std::optional<std::filesystem::path>> pick_folder(
      const std::filesystem::path& folder) = 0;
  virtual Result<std::optional<std::filesystem::path>> save_file(
      const SaveFilter& filter, const std::string& file_name,
      const std::filesystem::path& folder) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;

  // Global hotkeys, registered without key repeat; handlers run on the main thread.
  virtual bool is_hotkey_registered(const Hotkey& hotkey) = 0;
  virtual Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) = 0;
  virtual Status unregister_hotkey(const Hotkey& hotkey) = 0;

  // The tray icon stays until the program ends.
  virtual Status create_tray(TraySpec spec) = 0;
  // Whether a tray host shows the icon now, so that a click on it can bring the panel back.
  virtual bool tray_shown() = 0;

  // Opens a file or folder (a file URI) with the desktop's program for it, without waiting for
  // that program. Fails with the system's text when no program handles it or none can start.
  virtual Status open_uri(const std::string& uri) = 0;
  // Asks the desktop's file manager to show these files (file URIs) selected in their folder.
  // Fails when no file manager answers.
  virtual Status show_items(const std::vector<std::string>& uris) = 0;
};

// What the program hands the shell before it runs.
struct ShellHooks {
  // Runs once on the main thread when the window "main" exists, before any page call is
  // served. A failure ends the program.
  std::function<Status(Shell& shell)> setup;
  // A later launch of the program handed over its arguments and working directory.
  std::function<void(Shell& shell, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
  std::function<void(Shell& shell, Window& window, CloseRequest& request)> on_close_requested;
  // The window was moved or resized, by the user, the window manager or the program; main
  // thread, as soon as the window system reports it.
  std::function<void(Shell& shell, Window& window)> on_window_changed;
  CommandHandler on_command;
  // Heads what the user is told when the program cannot start (no display, a failed setup):
  // the cause follows it, on the error stream and, where a display exists, in a message window.
  std::string start_failure_heading;
};

struct ShellConfig;  // platform/shell_config.h

// Runs the real shell until the program ends and answers the process's exit code. When another
// instance of the same identifier runs, hands it the arguments and answers 0 at once.
int run_shell(const ShellConfig& config, ShellHooks hooks, int argc, char** argv);

}  // namespace platform
