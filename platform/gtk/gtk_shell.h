// The real shell: GTK 3 and WebKitGTK on X11. The program reaches it through run_shell; the
// shell's own tests build one in-process and pump its main loop themselves.
#pragma once

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/shell.h"
#include "platform/shell_config.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _JSCContext JSCContext;

namespace platform {

// Turns off the engine's own watch on the whole system's memory. run_shell sets it for the
// program's process; the programs the shell starts never inherit it.
inline constexpr const char* kQuietMemoryWatch = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

class GtkMainWindow;
class TaskPool;
class GlobalHotkeys;
class Tray;

struct GtkShellOptions {
  // Where the page's website data (local storage) lives; defaults to a folder under the data
  // folder.
  std::optional<std::filesystem::path> data_dir;
  // Lets a WebDriver session drive the view. Only the test entry sets it.
  bool automation = false;
  // Shows the window when created (tests may keep it hidden).
  bool show = true;
};

class GtkShell : public Shell {
 public:
  // Call gtk_init first. Creates the window "main" with its page (not yet loaded).
  GtkShell(const ShellConfig& config, ShellHooks hooks, GtkShellOptions options = {});
  ~GtkShell() override;

  // Runs the setup hook, then loads the page. False (with the text on stderr) when setup fails.
  bool start();
  // Ends the event loop: posted tasks are refused from now on.
  void end();
  bool ended() const { return ended_; }

  // Delivers one page message as the script-message channel does; for the channel's own use.
  void receive_message(const std::string& text, Responder responder);
  // Holds the script context that page messages arrive in. Without a holder, the engine makes a
  // new wrapper object for it with every message and drops it again after the answer.
  void keep_message_context(JSCContext* context);

  GtkMainWindow& main_window() { return *main_; }
  WebKitWebView* view() const;
  const ShellConfig& config() const { return config_; }
  Tray* tray() { return tray_.get(); }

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
  bool tray_shown() override;
  Status open_uri(const std::string& uri) override;
  Status show_items(const std::vector<std::string>& uris) override;

  // Called by the window for a close request, which the program may prevent.
  void close_requested(Window& window, CloseRequest& request);
  // Called by the window when a close was requested and allowed.
  void window_closed();
  // Called by the window on every move, in physical pixels.
  void window_moved(Position position);
  void window_changed(Window& window);
  void second_instance(std::vector<std::string> args, std::string cwd);

  // Runs `work` on the main thread and waits for its answer; at once on the main thread. None
  // when the event loop has ended.
  template <class T>
  std::optional<T> run_on_main(std::function<T()> work) {
    if (on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    if (!post([promise, work] { promise->set_value(work()); }).ok()) return std::nullopt;
    return answer.get();
  }

 private:
  void handle_shell_command(const std::string& name, const nlohmann::json& args,
                            Responder& responder);

  const ShellConfig& config_;
  ShellHooks hooks_;
  GtkShellOptions options_;
  std::thread::id main_thread_;
  std::atomic<bool> ended_{false};
  std::unique_ptr<TaskPool> pool_;
  WebKitWebContext* context_ = nullptr;
  JSCContext* message_context_ = nullptr;
  std::unique_ptr<GtkMainWindow> main_;
  std::unique_ptr<GlobalHotkeys> hotkeys_;
  std::unique_ptr<Tray> tray_;

  std::mutex listeners_mutex_;
  std::map<std::string, std::set<uint64_t>> listeners_;
  uint64_t next_listener_ = 1;
};

// The automation entry: as run_shell, but a WebDriver session may drive the view when the
// driver starts the program with "--automation" and PELMORA_TEST_AUTOMATION=1 is set.
int run_shell_for_automation(const ShellConfig& config, ShellHooks hooks, int argc, char** argv);

}  // namespace platform
