/*
 * Plays the desktop shell in memory: window operations change a state struct and are logged,
 * dialogs take prepared answers, and events and launches are recorded for the test to read. Work
 * for the main thread goes into a queue that moves only when the test calls run_pending() or
 * wait_tasks(), while spawned tasks run on real threads. A window change asked for on another
 * thread goes through that same queue. One mutex guards the queue, threads, hotkeys, dialogs and
 * events; it is not recursive, so callbacks are run with it released.
 */
#include "platform/fake/fake_shell.h"

#include <cmath>

namespace platform {

FakeWindow::FakeWindow(FakeShell& shell, std::string label)
    : shell_(shell), label_(std::move(label)) {}

// Makes later calls of the named operation fail with `text`; an empty text lifts the refusal. The
// key is the bare name without arguments, such as "set_inner_size".
void FakeWindow::refuse(const std::string& operation, std::string text) {
  if (text.empty()) {
    refusals_.erase(operation);
  } else {
    refusals_[operation] = std::move(text);
  }
}

Status FakeWindow::apply(const std::string& operation, std::function<void()> change) {
  // Off the main thread the result only says whether posting worked. A refusal met when the task
  // runs is dropped. The change may run after the calling method has returned, which is why the
  // setters capture their arguments by value.
  if (!shell_.on_main_thread()) {
    // As the real shell does: hand the operation to the main thread and report it done.
    return shell_.post([this, operation, change] { (void)apply(operation, change); });
  }
  // "set_inner_size 800 600" is looked up as "set_inner_size". Without a space, find() gives npos
  // and substr() keeps the whole text.
  const std::string name = operation.substr(0, operation.find(' '));
  if (auto refused = refusals_.find(name); refused != refusals_.end()) {
    return fail(refused->second);
  }
  if (state.closed) return fail("the window was closed");
  change();
  // Reached only after the change was made, so refused operations and those on a closed window
  // leave no entry.
  operations.push_back(operation);
  return {};
}

// Reads on the calling thread and logs nothing, unlike apply(). Refusals and a closed window fail
// in the same order.
template <class T>
Result<T> FakeWindow::query(const std::string& name, std::function<T()> read) {
  if (auto refused = refusals_.find(name); refused != refusals_.end()) {
    return fail(refused->second);
  }
  if (state.closed) return fail("the window was closed");
  return read();
}

Result<bool> FakeWindow::is_maximized() {
  return query<bool>("is_maximized", [&] { return state.maximized; });
}
Result<bool> FakeWindow::is_minimized() {
  return query<bool>("is_minimized", [&] { return state.minimized; });
}
Result<bool> FakeWindow::is_visible() {
  return query<bool>("is_visible", [&] { return state.visible; });
}
Result<Position> FakeWindow::outer_position() {
  return query<Position>("outer_position", [&] { return state.position; });
}
Result<Size> FakeWindow::inner_size() {
  return query<Size>("inner_size", [&] { return state.inner; });
}
Result<Size> FakeWindow::outer_size() {
  return query<Size>("outer_size", [&] {
    // The side width also serves as the bottom edge. An inner size of 800 x 600 with a top of 30
    // and sides of 8 gives 816 x 638.
    const uint32_t top = state.decorated ? state.frame_top : 0;
    const uint32_t side = state.decorated ? state.frame_side : 0;
    return Size{state.inner.width + 2 * side, state.inner.height + top + side};
  });
}
Result<double> FakeWindow::scale_factor() {
  return query<double>("scale_factor", [&] { return state.scale; });
}
Result<std::uintptr_t> FakeWindow::native_handle() {
  if (!state.native_handle) return fail("no native window");
  return query<std::uintptr_t>("native_handle", [&] { return *state.native_handle; });
}

Result<std::optional<ShellMonitor>> FakeWindow::current_monitor() {
  return query<std::optional<ShellMonitor>>(
      "current_monitor", [&]() -> std::optional<ShellMonitor> {
        // The monitor that holds most of the window, as the real shell chooses.
        const auto outer = *outer_size();
        // Stays empty when the window overlaps no monitor, since an area must exceed 0 to be
        // chosen.
        std::optional<ShellMonitor> best;
        int64_t best_area = 0;
        for (const auto& monitor : shell_.monitors) {
          const auto& b = monitor.bounds;
          const int64_t left = std::max<int64_t>(b.x, state.position.x);
          const int64_t top = std::max<int64_t>(b.y, state.position.y);
          const int64_t right =
              std::min<int64_t>(int64_t(b.x) + b.width, int64_t(state.position.x) + outer.width);
          const int64_t bottom =
              std::min<int64_t>(int64_t(b.y) + b.height, int64_t(state.position.y) + outer.height);
          // Each span is clamped before multiplying; otherwise a window apart from the monitor in
          // both directions, say by -100 and -50, would count as an area of 5000.
          const int64_t area =
              std::max<int64_t>(0, right - left) * std::max<int64_t>(0, bottom - top);
          // The strict comparison keeps the earlier monitor in the list on a tie.
          if (area > best_area) {
            best_area = area;
            best = monitor;
          }
        }
        return best;
      });
}

Result<bool> FakeWindow::page_at_window_size() {
  // With no page size set, the page counts as matching the window.
  return query<bool>("page_at_window_size",
                     [&] { return !state.page_size || *state.page_size == state.inner; });
}

Status FakeWindow::show() {
  return apply("show", [&] { state.visible = true; });
}
Status FakeWindow::hide() {
  return apply("hide", [&] {
    state.visible = false;
    state.focused = false;
  });
}
Status FakeWindow::unminimize() {
  return apply("unminimize", [&] { state.minimized = false; });
}
Status FakeWindow::unmaximize() {
  return apply("unmaximize", [&] {
    // Returning here still counts as success, so apply() logs "unmaximize" even for a window that
    // was not maximized.
    if (!state.maximized) return;
    state.maximized = false;
    state.position = state.restored_position;
    state.inner = state.restored_inner;
  });
}
Status FakeWindow::set_focus() {
  return apply("set_focus", [&] { state.focused = true; });
}
Status FakeWindow::set_always_on_top(bool on) {
  return apply(on ? "set_always_on_top true" : "set_always_on_top false",
               [&, on] { state.always_on_top = on; });
}
Status FakeWindow::set_outer_position(Position position) {
  return apply(
      "set_outer_position " + std::to_string(position.x) + " " + std::to_string(position.y),
      [&, position] {
        // The event is emitted inside the change, so a refused move emits none.
        state.position = position;
        (void)shell_.emit("window-moved", "{\"x\":" + std::to_string(position.x) +
                                              ",\"y\":" + std::to_string(position.y) + "}");
      });
}
Status FakeWindow::set_inner_size(Size size) {
  // The logical minimum is scaled and rounded up so the window never falls below it: 333 at scale
  // 1.25 is 416.25, which becomes 417. This happens before apply(), so the log shows the enlarged
  // size.
  if (state.min_size && state.hold_min_size) {
    size.width =
        std::max(size.width, static_cast<uint32_t>(std::ceil(state.min_size->width * state.scale)));
    size.height = std::max(size.height,
                           static_cast<uint32_t>(std::ceil(state.min_size->height * state.scale)));
  }
  return apply("set_inner_size " + std::to_string(size.width) + " " + std::to_string(size.height),
               [&, size] { state.inner = size; });
}
Status FakeWindow::set_inner_size_logical(LogicalSize size) {
  // Rounds to the nearest pixel, halves away from zero: 335 at scale 1.5 is 502.5, which becomes
  // 503. The operation is logged under the same name as set_inner_size(), so one refusal covers
  // both.
  const Size physical{static_cast<uint32_t>(std::lround(size.width * state.scale)),
                      static_cast<uint32_t>(std::lround(size.height * state.scale))};
  return apply(
      "set_inner_size " + std::to_string(physical.width) + " " + std::to_string(physical.height),
      [&, physical] { state.inner = physical; });
}
Status FakeWindow::set_min_size_logical(std::optional<LogicalSize> size) {
  std::string operation = "set_min_size";
  if (size) {
    operation += " " + std::to_string(size->width) + " " + std::to_string(size->height);
  } else {
    operation += " none";
  }
  return apply(operation, [&, size] { state.min_size = size; });
}
Status FakeWindow::set_resizable(bool resizable) {
  return apply(resizable ? "set_resizable true" : "set_resizable false",
               [&, resizable] { state.resizable = resizable; });
}
Status FakeWindow::set_decorations(bool decorated) {
  return apply(decorated ? "set_decorations true" : "set_decorations false",
               [&, decorated] { state.decorated = decorated; });
}
// Only queues the request, so the window is still open when this returns. It bypasses apply(): the
// log gets "closed" later, and only if the close hook does not prevent it.
Status FakeWindow::close() {
  if (auto refused = refusals_.find("close"); refused != refusals_.end()) {
    return fail(refused->second);
  }
  return shell_.post([this] { shell_.close_requested(*this); });
}
Status FakeWindow::start_dragging() {
  return apply("start_dragging", [] {});
}

FakeShell::FakeShell()
    : main_thread_(std::this_thread::get_id()), main_(std::make_unique<FakeWindow>(*this, "main")) {
  monitors.push_back({"FAKE-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0});
}

FakeShell::~FakeShell() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it, because each one needs the
    // mutex to finish its count.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

Status FakeShell::start(ShellHooks hooks) {
  // Stored before setup runs, so the setup hook can already trigger the other hooks.
  hooks_ = std::move(hooks);
  return hooks_.setup ? hooks_.setup(*this) : Status{};
}

// Runs queued tasks in order until none is left, including those that the tasks themselves post,
// and returns how many ran.
size_t FakeShell::run_pending() {
  size_t ran = 0;
  while (true) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the lock released, so the task may call post(), emit() or other locking methods.
    task();
    ++ran;
  }
}

void FakeShell::wait_tasks() {
  while (true) {
    run_pending();
    std::unique_lock lock(mutex_);
    // Both conditions are needed: a running thread may still post a task, and a queued task may
    // still spawn a thread.
    if (running_tasks_ == 0 && queue_.empty()) return;
    // Wakes on a notification or after 5 ms, then drains the queue again.
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

// Sends a command as if from the main window. The answer is shared with the responder, which may
// fill it in later from another thread, so `done` can still be false on return.
std::shared_ptr<FakeShell::Answer> FakeShell::call(const std::string& name, nlohmann::json args) {
  auto answer = std::make_shared<Answer>();
  Call call{name, std::move(args), main_.get(),
            Responder([this, answer](bool ok, std::string text) {
              std::lock_guard lock(mutex_);
              answer->done = true;
              answer->ok = ok;
              answer->text = std::move(text);
              changed_.notify_all();
            })};
  const bool ours = hooks_.on_command && hooks_.on_command(call);
  // Covers both a missing hook and one that does not know the command, so the answer does not stay
  // open.
  if (!ours) call.responder.reject("Command " + name + " not found");
  return answer;
}

void FakeShell::press_hotkey(const Hotkey& hotkey, KeyState state) {
  HotkeyHandler handler;
  Hotkey registered;
  {
    // The handler is copied out under the lock and posted after it is released, because post()
    // takes the same mutex. The copy also means that unregistering the hotkey before the queue
    // runs does not cancel this press.
    std::lock_guard lock(mutex_);
    auto found = hotkeys_.find(hotkey.id);
    if (found == hotkeys_.end()) return;
    registered = found->second.first;
    handler = found->second.second;
  }
  (void)post([handler, registered, state] { handler(registered, state); });
}

void FakeShell::click_tray() {
  if (tray && tray->on_activate) (void)post(tray->on_activate);
}

void FakeShell::choose_tray_item(const std::string& id) {
  if (tray && tray->on_menu) (void)post([this, id] { tray->on_menu(id); });
}

void FakeShell::launch_again(std::vector<std::string> args, std::string cwd) {
  if (!hooks_.on_second_instance) return;
  (void)post([this, args = std::move(args), cwd = std::move(cwd)] {
    hooks_.on_second_instance(*this, args, cwd);
  });
}

std::vector<FakeShell::DialogRecord> FakeShell::dialogs() {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<FakeShell::Emitted> FakeShell::emitted() {
  std::lock_guard lock(mutex_);
  return emitted_;
}

// Asks the hook first, which can keep the window open. A window already closed is ignored, so the
// hook is not asked again.
void FakeShell::close_requested(FakeWindow& window) {
  if (window.state.closed) return;
  CloseRequest request;
  if (hooks_.on_close_requested) hooks_.on_close_requested(*this, window, request);
  if (request.prevented()) return;
  window.state.closed = true;
  window.state.visible = false;
  window.operations.push_back("closed");
  // From here post() refuses new tasks, though run_pending() still runs those already queued.
  ended = true;
}

bool FakeShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status FakeShell::post(Task task) {
  std::lock_guard lock(mutex_);
  if (ended) return fail("the event loop has ended");
  queue_.push_back(std::move(task));
  changed_.notify_all();
  return {};
}

void FakeShell::start_thread(Task task) {
  std::lock_guard lock(mutex_);
  // Counted before the thread exists, so wait_tasks() cannot see zero between the spawn and the
  // thread's first step.
  ++running_tasks_;
  threads_.emplace_back([this, task = std::move(task)] {
    task();
    // The count drops only after the task returns, so whatever it posted is already in the queue
    // when wait_tasks() sees the lower count.
    std::lock_guard done(mutex_);
    --running_tasks_;
    changed_.notify_all();
  });
}

void FakeShell::spawn(Task task) { start_thread(std::move(task)); }
void FakeShell::spawn_blocking(Task task) { start_thread(std::move(task)); }

// The shell keeps ownership of the window. Once it is closed, the lookup gives null as for an
// unknown label.
Window* FakeShell::window(std::string_view label) {
  if (label != main_->label() || main_->state.closed) return nullptr;
  return main_.get();
}

std::optional<ShellMonitor> FakeShell::monitor_at(Position point) {
  for (const auto& monitor : monitors) {
    const auto& b = monitor.bounds;
    // Right and bottom edges are exclusive, and the sums are widened to 64 bits so they cannot
    // overflow.
    if (point.x >= b.x && point.y >= b.y && int64_t(point.x) < int64_t(b.x) + b.width &&
        int64_t(point.y) < int64_t(b.y) + b.height) {
      return monitor;
    }
  }
  return std::nullopt;
}

std::optional<ShellMonitor> FakeShell::primary_monitor() {
  // An index past the end, as with an empty monitor list, means there is no primary monitor.
  if (primary >= monitors.size()) return std::nullopt;
  return monitors[primary];
}

// Only records the event; nothing is delivered to a page.
Status FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(event), std::move(payload_json)});
  return {};
}

Result<std::filesystem::path> FakeShell::local_data_dir() {
  if (data_dir_failure) return fail(*data_dir_failure);
  return data_dir;
}

Result<std::optional<std::filesystem::path>> FakeShell::pick_folder(
    const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back({"folder", "", "", "", folder});
  // The request is recorded even when no answer was prepared. The result is then a success holding
  // no path, not a failure.
  if (folder_answers.empty()) return std::optional<std::filesystem::path>{};
  auto answer = folder_answers.front();
  folder_answers.pop_front();
  return answer;
}

Result<std::optional<std::filesystem::path>> FakeShell::save_file(
    const SaveFilter& filter, const std::string& file_name, const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back({"save", filter.name, filter.extension, file_name, folder});
  if (save_answers.empty()) return std::optional<std::filesystem::path>{};
  auto answer = save_answers.front();
  save_answers.pop_front();
  return answer;
}

bool FakeShell::ask_yes_no(const std::string& title, const std::string& message) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back({"question", title, message, "", {}});
  // Without a prepared answer the question counts as answered no.
  if (question_answers.empty()) return false;
  const bool answer = question_answers.front();
  question_answers.pop_front();
  return answer;
}

bool FakeShell::is_hotkey_registered(const Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  return hotkeys_.contains(hotkey.id);
}

Status FakeShell::register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) {
  std::lock_guard lock(mutex_);
  // Simulates a hotkey held by another program, which is checked before the shell's own.
  // Registering the same id twice fails and keeps the first handler.
  if (taken_hotkeys_.contains(hotkey.id)) {
    return fail("the hotkey is already registered by another program");
  }
  if (hotkeys_.contains(hotkey.id)) return fail("the hotkey is already registered");
  hotkeys_[hotkey.id] = {hotkey, std::move(handler)};
  return {};
}

Status FakeShell::unregister_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  if (hotkeys_.erase(hotkey.id) == 0) return fail("the hotkey is not registered");
  return {};
}

Status FakeShell::create_tray(TraySpec spec) {
  tray = std::move(spec);
  return {};
}

void FakeShell::set_tray_host(bool shown) {
  const bool before = tray_shown();
  tray_host = shown;
  // Called only when the tray's visibility really changes, so repeating the same value is silent.
  // The call is made directly on the caller's thread, not through the queue.
  if (tray && tray->on_shown_changed && tray_shown() != before) tray->on_shown_changed(shown);
}

Status FakeShell::open_uri(const std::string& uri) {
  if (open_failure) return fail(*open_failure);
  launches.push_back("open " + uri);
  return {};
}

Status FakeShell::show_items(const std::vector<std::string>& uris) {
  if (show_failure) return fail(*show_failure);
  // All URIs go into one entry, so a single call counts as one launch: "show" followed by each URI
  // after a space.
  std::string line = "show";
  for (const auto& uri : uris) line += " " + uri;
  launches.push_back(line);
  return {};
}

}  // namespace platform
