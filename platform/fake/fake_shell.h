// A shell for tests: the main queue is pumped by hand, windows keep their geometry in memory,
// dialogs answer from a script, and every effect the page or the system would see is recorded.
// The thread that creates the FakeShell is its main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/shell.h"

namespace platform {

class FakeShell;

class FakeWindow : public Window {
 public:
  FakeWindow(FakeShell& shell, std::string label);

  const std::string& label() const override { return label_; }
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Result<Position> outer_position() override;
  Result<Size> inner_size() override;
  Result<Size> outer_size() override;
  Result<double> scale_factor() override;
  Result<std::uintptr_t> native_handle() override;
  Result<std::optional<ShellMonitor>> current_monitor() override;
  Result<bool> page_at_window_size() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status unmaximize() override;
  Status set_focus() override;
  Status set_always_on_top(bool on) override;
  Status set_outer_position(Position position) override;
  Status set_inner_size(Size size) override;
  Status set_inner_size_logical(LogicalSize size) override;
  Status set_min_size_logical(std::optional<LogicalSize> size) override;
  Status set_resizable(bool resizable) override;
  Status set_decorations(bool decorated) override;
  Status close() override;
  Status start_dragging() override;

  // The window's state, as a test arranges and inspects it. Touch it on the main thread only.
  struct State {
    Position position{100, 100};
    Size inner{480, 500};
    uint32_t frame_top = 31;  // title bar, present while decorated
    uint32_t frame_side = 0;
    double scale = 1.0;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool focused = true;
    bool always_on_top = false;
    bool resizable = true;
    bool decorated = true;
    bool closed = false;
    std::optional<LogicalSize> min_size = LogicalSize{400, 1};
    // Whether the minimum size wins over a smaller size asked for, as a window manager makes it.
    bool hold_min_size = false;
    std::optional<std::uintptr_t> native_handle = 0x4a00001;
    // The position the window returns to when it is unmaximized.
    Position restored_position{100, 100};
    Size restored_inner{480, 500};
    // The size at which the page last laid itself out; none: the page follows every size at
    // once.
    std::optional<Size> page_size;
  };
  State state;

  // Operations in the order they took effect, such as "hide" or "set_outer_position 10 20".
  std::vector<std::string> operations;
  // Makes the named operation or query fail with the text (until cleared with an empty text).
  void refuse(const std::string& operation, std::string text);

 private:
  Status apply(const std::string& operation, std::function<void()> change);
  template <class T>
  Result<T> query(const std::string& name, std::function<T()> read);

  FakeShell& shell_;
  std::string label_;
  std::map<std::string, std::string> refusals_;
};

class FakeShell : public Shell {
 public:
  FakeShell();
  ~FakeShell() override;

  // Runs the setup hook as the real shell does once the window exists.
  Status start(ShellHooks hooks);

  // Main queue: runs tasks posted so far (and those they post), answers how many ran.
  size_t run_pending();
  // Waits for runtime tasks to finish, pumping the main queue meanwhile (for tasks that post).
  void wait_tasks();

  // A page call through the shell's channel, as the real shell hands it over; the answer is
  // recorded in the returned record once given.
  struct Answer {
    bool done = false;
    bool ok = false;
    std::string text;  // the JSON answer or the rejection text
  };
  std::shared_ptr<Answer> call(const std::string& name, nlohmann::json args);

  // The system's side.
  void press_hotkey(const Hotkey& hotkey, KeyState state = KeyState::pressed);
  void hold_hotkey_elsewhere(uint32_t id) { taken_hotkeys_.insert(id); }
  void click_tray();
  void choose_tray_item(const std::string& id);
  void launch_again(std::vector<std::string> args, std::string cwd);

  // Scripted dialog answers, taken in order; an empty script cancels.
  std::deque<Result<std::optional<std::filesystem::path>>> folder_answers;
  std::deque<Result<std::optional<std::filesystem::path>>> save_answers;
  std::deque<bool> question_answers;
  struct DialogRecord {
    std::string kind;              // "folder", "save" or "question"
    std::string first;             // save: filter name; question: title
    std::string second;            // save: extension; question: message
    std::string third;             // save: suggested file name
    std::filesystem::path folder;  // folder and save: where the dialog opened
  };
  std::vector<DialogRecord> dialogs();

  struct Emitted {
    std::string event;
    std::string payload;
  };
  std::vector<Emitted> emitted();

  // What was opened and shown, in order ("open <uri>", "show <uri> <uri>..."), and the text
  // that makes each kind fail (no program for it, no file manager).
  std::vector<std::string> launches;
  std::optional<std::string> open_failure;
  std::optional<std::string> show_failure;
  std::optional<TraySpec> tray;
  bool tray_host = true;  // a tray host shows the icon once it exists
  // A tray host starts or stops, told to the tray's owner as a real one is.
  void set_tray_host(bool shown);
  std::vector<ShellMonitor> monitors;
  size_t primary = 0;
  std::filesystem::path data_dir = "/nonexistent/local.pelmora";
  std::optional<std::string> data_dir_failure;
  bool ended = false;  // an allowed close ended the event loop
  FakeWindow& main_window() { return *main_; }

  bool on_main_thread() const override;
  Status post(Task task) override;
  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  Window* window(std::string_view label) override;
  std::optional<ShellMonitor> monitor_at(Position point) override;
  std::optional<ShellMonitor> primary_monitor() override;
  Status emit(std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> local_data_dir() override;
  Result<std::optional<std::filesystem::path>> pick_folder(
      const std::filesystem::path& folder) override;
  Result<std::optional<std::filesystem::path>> save_file(
      const SaveFilter& filter, const std::string& file_name,
      const std::filesystem::path& folder) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  bool is_hotkey_registered(const Hotkey& hotkey) override;
  Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override;
  Status unregister_hotkey(const Hotkey& hotkey) override;
  Status create_tray(TraySpec spec) override;
  bool tray_shown() override { return tray.has_value() && tray_host; }
  Status open_uri(const std::string& uri) override;
  Status show_items(const std::vector<std::string>& uris) override;

 private:
  friend class FakeWindow;
  void close_requested(FakeWindow& window);
  void start_thread(Task task);

  const std::thread::id main_thread_;
  ShellHooks hooks_;
  std::unique_ptr<FakeWindow> main_;

  std::mutex mutex_;  // guards everything below, which other threads reach
  std::condition_variable changed_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  size_t running_tasks_ = 0;
  std::vector<Emitted> emitted_;
  std::vector<DialogRecord> dialogs_;
  std::map<uint32_t, std::pair<Hotkey, HotkeyHandler>> hotkeys_;
  std::set<uint32_t> taken_hotkeys_;
};

}  // namespace platform
