// One suite, two shells: what the program relies on holds for the fake shell that its unit
// tests use and for the real GTK shell on a private desktop (with_desktop.sh: Xvfb, openbox and a
// D-Bus session bus). The real shell's hotkeys are pressed through XTest, its tray is reached
// through a StatusNotifierWatcher that the test owns, and its dialogs are answered in-process.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app_config.h"
#include "platform/fake/fake_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/tray.h"
#include "platform/hotkey_codes.h"
#include "status_notifier_watcher.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

using namespace std::chrono_literals;
using platform::Hotkey;
using platform::KeyState;
using platform::Position;
using platform::Size;

namespace {

// Runs one typed suite over two harnesses, which give the fake and the GTK shell the same outside
// actions: pressing keys, clicking the tray, answering dialogs. A test sets its hooks, calls
// start(), works through the platform::Shell and Window interfaces, and pumps the main loop until
// the effect shows, since a real desktop acts later than it is asked. In GtkHarness the pump also
// answers open dialogs from the queued plans, so a dialog moves on only while a test pumps. The
// plain tests at the end cover GTK's key repeat and tray fallback, and the parsing of hotkey text.
struct DialogPlan {
  bool accept = true;
  std::filesystem::path path;  // what to choose when accepting a file dialog
};

// What the last dialog showed the user.
struct DialogSeen {
  std::string kind;  // "folder", "save" or "question"
  // Stays empty for the fake's save dialog, while GTK's is read from the window, so the suite
  // compares titles for questions only.
  std::string title;
  std::string message;
  // This and the two fields below are filled for save dialogs only.
  std::string filter_name;
  std::string filter_pattern;
  std::string file_name;
};

class Harness {
 public:
  virtual ~Harness() = default;
  // Has to come before shell() and window(): the GTK harness has no shell object until then.
  virtual void start(platform::ShellHooks hooks) = 0;
  virtual platform::Shell& shell() = 0;
  // Needs a window that still exists. After it has closed the lookup gives null, which is what
  // window_gone() tests for.
  platform::Window& window() { return *shell().window("main"); }
  // Runs the main loop until `done` holds or the limit passes; answers done().
  virtual bool pump_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = 10s) = 0;
  // Lets the window system catch up with what was asked of it.
  void settle() {
    // The condition turns true by time alone, so the loop keeps running for the whole 700 ms.
    // Tests also use this to give an unwanted event the time to arrive.
    const auto until = std::chrono::steady_clock::now() + 700ms;
    pump_until([&] { return std::chrono::steady_clock::now() > until; }, 2s);
  }
  virtual void press(const Hotkey& hotkey) = 0;  // press and release
  // Takes the hotkey as another program would, so that the shell's own registration is refused.
  virtual void hold_elsewhere(const Hotkey& hotkey) = 0;
  virtual void tray_activate() = 0;
  // Counts from 0 in the order of TraySpec::menu.
  virtual void tray_choose(size_t index) = 0;
  virtual std::vector<std::string> tray_labels() = 0;
  virtual void plan_dialog(DialogPlan plan) = 0;
  virtual DialogSeen last_dialog() = 0;
  virtual bool window_gone() = 0;
};

// ----- the fake shell

class FakeHarness : public Harness {
 public:
  void start(platform::ShellHooks hooks) override {
    // Set before the start so that the fake enforces a minimum size as a window manager does; the
    // minimum size test expects 300 to become 400 on both shells.
    fake_.main_window().state.hold_min_size = true;
    ASSERT_TRUE(fake_.start(std::move(hooks)).ok());
  }
  platform::Shell& shell() override { return fake_; }
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = 10s) override {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      // The clock is read only when nothing was pending, so a queue that is still being worked off
      // is not cut short by the limit.
      if (fake_.run_pending() == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  }
  void press(const Hotkey& hotkey) override {
    fake_.press_hotkey(hotkey, KeyState::pressed);
    fake_.press_hotkey(hotkey, KeyState::released);
  }
  void hold_elsewhere(const Hotkey& hotkey) override { fake_.hold_hotkey_elsewhere(hotkey.id); }
  void tray_activate() override { fake_.click_tray(); }
  // The fake wants the item's id, so the index is looked up in the menu; at() throws if it lies
  // outside.
  void tray_choose(size_t index) override { fake_.choose_tray_item(fake_.tray->menu.at(index).id); }
  std::vector<std::string> tray_labels() override {
    std::vector<std::string> labels;
    for (const auto& item : fake_.tray->menu) labels.push_back(item.text);
    return labels;
  }
  // The fake takes its answers from a queue per kind of dialog; only the planned one is left.
  void plan_dialog(DialogPlan plan) override {
    fake_.folder_answers.clear();
    fake_.save_answers.clear();
    fake_.question_answers.clear();
    // A plan doesn't say which kind of dialog will come, so every queue gets an answer. Cancelling
    // is an entry that holds an empty optional, which differs from having no entry.
    if (plan.accept) {
      fake_.folder_answers.push_back(std::optional<std::filesystem::path>(plan.path));
      fake_.save_answers.push_back(std::optional<std::filesystem::path>(plan.path));
    } else {
      fake_.folder_answers.push_back(std::optional<std::filesystem::path>());
      fake_.save_answers.push_back(std::optional<std::filesystem::path>());
    }
    fake_.question_answers.push_back(plan.accept);
  }
  DialogSeen last_dialog() override {
    // Needs a dialog to have been shown. The record's three texts depend on its kind: filter name,
    // extension and file name for a save, title and message for the others.
    const auto record = fake_.dialogs().back();
    if (record.kind == "save") {
      return {"save", "", "", record.first, "*." + record.second, record.third};
    }
    return {record.kind, record.first, record.second, "", "", ""};
  }
  bool window_gone() override { return fake_.window("main") == nullptr; }

 private:
  platform::FakeShell fake_;
};

// ----- the real shell

class GtkHarness : public Harness {
 public:
  GtkHarness() {
    // Static, so GTK is initialised once per process however many harnesses are built. A failure
    // is only noted, because a constructor can't hold a fatal assertion; start() reports it.
    static const bool gtk = gtk_init_check(nullptr, nullptr);
    ready_ = gtk;
    // The process id keeps runs that go on at the same time out of each other's folder.
    data_ = std::filesystem::temp_directory_path() /
            ("pelmora-conformance-" + std::to_string(getpid()));
    x_ = XOpenDisplay(nullptr);
    // A second connection counts as another client to the X server. Key grabs belong to a client,
    // so those made here conflict with the shell's.
    other_ = XOpenDisplay(nullptr);
  }
  ~GtkHarness() override {
    // The shell goes first, while the watcher is still there to be talked to. The condition below
    // never holds, so the loop runs on for 100 ms and can finish what the teardown left queued.
    // Closing the displays then releases any key grab made by hold_elsewhere().
    shell_.reset();
    pump_until([] { return false; }, 100ms);
    watcher_.reset();
    if (x_) XCloseDisplay(x_);
    if (other_) XCloseDisplay(other_);
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }

  void start(platform::ShellHooks hooks) override {
    ASSERT_TRUE(ready_ && x_ && other_) << "the real shell needs a display";
    watcher_ = std::make_unique<TestWatcher>();
    // The watcher must own its bus name before the shell starts, or a tray would find no watcher
    // and fall back to the status icon.
    ASSERT_TRUE(pump_until([&] { return watcher_->owned(); })) << "no private session bus";
    platform::GtkShellOptions options;
    options.data_dir = data_;
    shell_ = std::make_unique<platform::GtkShell>(config::app_config(), std::move(hooks), options);
    ASSERT_TRUE(shell_->start());
    ASSERT_TRUE(pump_until(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(shell_->main_window().gtk_window())); }));
    // Being mapped is not the end of it: the window manager may still frame and place the window,
    // which would mix with a test's first move.
    settle();
  }
  platform::Shell& shell() override { return *shell_; }

  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = 10s) override {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      // Done in every round, so a dialog opened by the last iteration is found without the test
      // asking for it.
      answer_dialogs();
      // FALSE keeps the iteration from blocking, so the condition and the limit are looked at
      // again even when no event comes. The short sleep avoids a busy loop.
      if (!g_main_context_iteration(nullptr, FALSE)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
      }
    }
    return true;
  }

  // Presses the modifiers before the key and releases them after it in reverse order, as a hand
  // would. XTest takes key codes, so each keysym is first translated for the current keyboard.
  void press(const Hotkey& hotkey) override {
    std::vector<KeyCode> modifiers;
    if (hotkey.modifiers & Hotkey::kCtrl) modifiers.push_back(XKeysymToKeycode(x_, 0xffe3));
    if (hotkey.modifiers & Hotkey::kShift) modifiers.push_back(XKeysymToKeycode(x_, 0xffe1));
    if (hotkey.modifiers & Hotkey::kAlt) modifiers.push_back(XKeysymToKeycode(x_, 0xffe9));
    if (hotkey.modifiers & Hotkey::kSuper) modifiers.push_back(XKeysymToKeycode(x_, 0xffeb));
    // The code must be one that hotkey_keysym() knows, since its result is used unchecked.
    const KeyCode key = XKeysymToKeycode(x_, *platform::hotkey_keysym(hotkey.code));
    for (KeyCode m : modifiers) XTestFakeKeyEvent(x_, m, True, CurrentTime);
    XTestFakeKeyEvent(x_, key, True, CurrentTime);
    XTestFakeKeyEvent(x_, key, False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
      XTestFakeKeyEvent(x_, *m, False, CurrentTime);
    // Xlib buffers requests. This sends them and waits until the server has handled them, so the
    // events exist before the caller starts pumping.
    XSync(x_, False);
  }

  void hold_elsewhere(const Hotkey& hotkey) override {
    unsigned mask = 0;
    if (hotkey.modifiers & Hotkey::kCtrl) mask |= ControlMask;
    if (hotkey.modifiers & Hotkey::kShift) mask |= ShiftMask;
    if (hotkey.modifiers & Hotkey::kAlt) mask |= Mod1Mask;
    if (hotkey.modifiers & Hotkey::kSuper) mask |= Mod4Mask;
    // A passive grab on the root window takes the combination wherever the focus is. X gives the
    // same key and modifiers to one client only.
    XGrabKey(other_, XKeysymToKeycode(other_, *platform::hotkey_keysym(hotkey.code)), mask,
             DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
    // Requests on two connections have no fixed order between them, so the grab must have reached
    // the server before the shell tries its own.
    XSync(other_, False);
  }

  void tray_activate() override {
    call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
              g_variant_new("(ii)", 0, 0));
  }
  void tray_choose(size_t index) override {
    call_item("/MenuBar", "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", static_cast<int>(index + 1), "clicked",
                            g_variant_new_int32(0), 0u));
  }
  std::vector<std::string> tray_labels() override {
    // Asks for the root, 0, with all levels below it, -1, and with no filter on properties.
    // Without a reply the labels stay empty and the test's comparison fails.
    GVariant* reply = call_item("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<std::string> labels;
    if (!reply) return labels;
    // The reply is a revision and a layout; the layout is an id, its properties and its children.
    // Hence child 1 here and child 2 next.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      // With "&s" the text still belongs to props, so it is copied into the vector before props is
      // released. Items without a label are left out.
      if (g_variant_lookup(props, "label", "&s", &label)) labels.push_back(label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return labels;
  }

  void plan_dialog(DialogPlan plan) override { plans_.push_back(std::move(plan)); }
  DialogSeen last_dialog() override { return seen_; }
  bool window_gone() override { return shell_->window("main") == nullptr; }

 private:
  // The item answers on the main loop, so the call is made asynchronously and the loop pumped.
  GVariant* call_item(const char* path, const char* interface, const char* method, GVariant* args) {
    // The tray item registers with the watcher some time after its creation, so its name has to be
    // waited for.
    if (!pump_until([&] { return !watcher_->item().empty(); })) return nullptr;
    // The callback writes into this local, so it must run before the function returns. The call
    // gives up after 5 s, within the 10 s that pump_until allows.
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        watcher_->bus(), watcher_->item().c_str(), path, interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          // Gives null when the call failed, and that null goes on to the caller as the only sign
          // of it.
          pending->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
          pending->done = true;
        },
        &pending);
    pump_until([&] { return pending.done; });
    return pending.reply;
  }

  // Answers a dialog of the shell as a user would, by the plan the test made.
  void answer_dialogs() {
    // Second half of answering a file dialog that an earlier round prepared. The pointer is
    // cleared before the response because the dialog's handlers run inside that call, and the
    // widget may be gone afterwards.
    if (respond_to_ && shows_the_plan(respond_to_)) {
      GtkWidget* widget = respond_to_;
      respond_to_ = nullptr;
      gtk_dialog_response(GTK_DIALOG(widget), response_);
    }
    // While a file dialog still waits for its response no further plan is used, so plans and
    // dialogs stay paired in order.
    if (plans_.empty() || respond_to_) return;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
      GtkWidget* widget = GTK_WIDGET(node->data);
      if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
      // An answered dialog can stay in the list until it is destroyed. Without this mark it would
      // use up the plan meant for the next one.
      if (g_object_get_data(G_OBJECT(widget), "answered")) continue;
      g_object_set_data(G_OBJECT(widget), "answered", GINT_TO_POINTER(1));
      // A copy, since erasing the front element would leave a reference to it dangling.
      const DialogPlan plan = plans_.front();
      plans_.erase(plans_.begin());
      seen_ = {};
      // The title can be null, which must not be assigned to a std::string.
      if (const char* title = gtk_window_get_title(GTK_WINDOW(widget))) seen_.title = title;
      if (GTK_IS_MESSAGE_DIALOG(widget)) {
        seen_.kind = "question";
        gchar* text = nullptr;
        // g_object_get hands out a copy of the text, which is why it is freed below.
        g_object_get(widget, "text", &text, nullptr);
        seen_.message = text ? text : "";
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(widget), plan.accept ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
      } else if (GTK_IS_FILE_CHOOSER(widget)) {
        auto* chooser = GTK_FILE_CHOOSER(widget);
        if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
          seen_.kind = "save";
          // Read before the plan's name is set below, which would overwrite the name that the
          // shell proposed.
          gchar* name = gtk_file_chooser_get_current_name(chooser);
          seen_.file_name = name ? name : "";
          g_free(name);
          if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) {
            seen_.filter_name = gtk_file_filter_get_name(filter);
            // Made from the filter's name and not read from the filter, so it only fits filters
            // named after their extension: webm gives *.webm.
            seen_.filter_pattern = "*." + seen_.filter_name;
          }
          if (plan.accept) {
            gtk_file_chooser_set_current_folder(chooser, plan.path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, plan.path.filename().c_str());
          }
        } else {
          seen_.kind = "folder";
          if (plan.accept) {
            gtk_file_chooser_set_current_folder(chooser, plan.path.parent_path().c_str());
            gtk_file_chooser_select_filename(chooser, plan.path.c_str());
          }
        }
        // The chooser loads its folder in the background and selects the file only then, so the
        // answer waits until it shows what the user picked, as a user's click would.
        respond_to_ = widget;
        response_ = plan.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
        // An empty path means there is nothing to wait for, so a cancelled dialog gets its
        // response in the next round.
        respond_with_ = plan.accept ? plan.path : std::filesystem::path{};
      }
      // One dialog per round. A response may have destroyed windows that this list still names, so
      // the walk doesn't go on.
      break;
    }
    // Only the list belongs to the caller; the windows in it carry no extra reference.
    g_list_free(windows);
  }

  bool ready_ = false;
  std::filesystem::path data_;
  Display* x_ = nullptr;
  Display* other_ = nullptr;
  std::unique_ptr<TestWatcher> watcher_;
  std::unique_ptr<platform::GtkShell> shell_;
  // Oldest first; each dialog uses up one.
  std::vector<DialogPlan> plans_;
  DialogSeen seen_;
  // Null when no file dialog waits. The response and the path below have a meaning only while this
  // is set.
  GtkWidget* respond_to_ = nullptr;
  int response_ = 0;
  std::filesystem::path respond_with_;

  bool shows_the_plan(GtkWidget* chooser) const {
    if (respond_with_.empty()) return true;
    // Null as long as the chooser has nothing selected, which counts as not yet shown. The string
    // is the caller's to free.
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool shown = file && respond_with_ == file;
    g_free(file);
    return shown;
  }
};

// ----- the suite

template <class H>
class ShellConformance : public testing::Test {
 protected:
  // Each test starts the shell itself, after setting the hooks it needs.
  void start() { harness_.start(hooks); }
  // Handed over by copy in start(), so later changes here don't reach the shell. A test that wants
  // to change a hook's behaviour lets it capture a variable by reference.
  platform::ShellHooks hooks;
  H harness_;
};

using Shells = testing::Types<FakeHarness, GtkHarness>;
// Puts Fake or Gtk into the test names where a plain index would stand, so a failure tells which
// shell it was.
class ShellNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, FakeHarness> ? "Fake" : "Gtk";
  }
};
TYPED_TEST_SUITE(ShellConformance, Shells, ShellNames);

TYPED_TEST(ShellConformance, EachWindowOperationSeesTheOneBefore) {
  this->start();
  auto& window = this->harness_.window();
  ASSERT_TRUE(window.set_outer_position({200, 150}).ok());
  // Read with no pumping in between: the window has to answer with what was last asked of it, even
  // if the desktop has not done it yet.
  EXPECT_EQ(window.outer_position().value(), (Position{200, 150}));
  ASSERT_TRUE(window.set_inner_size({600, 420}).ok());
  EXPECT_EQ(window.inner_size().value(), (Size{600, 420}));
  const Size outer = window.outer_size().value();
  // The outer size includes the frame, which may be missing, so equality is allowed.
  EXPECT_GE(outer.width, 600u);
  EXPECT_GE(outer.height, 420u);
  EXPECT_EQ(window.scale_factor().value(), 1.0);

  // And once the window system has carried them out, it reports the same. A busy window
  // manager may take longer than the settling time: the report is then waited for.
  this->harness_.settle();
  // The result is not checked, since the comparisons below fail after a timeout and show the
  // actual values.
  this->harness_.pump_until([&] {
    return window.outer_position().value() == Position{200, 150} &&
           window.inner_size().value() == Size{600, 420};
  });
  EXPECT_EQ(window.outer_position().value(), (Position{200, 150}));
  EXPECT_EQ(window.inner_size().value(), (Size{600, 420}));
}

TYPED_TEST(ShellConformance, MinimumSizeHoldsAndCanBeRemoved) {
  this->start();
  auto& window = this->harness_.window();
  // Only the width is put to the test: 300 is raised to 400, while 200 is well above the minimum
  // height of 1.
  ASSERT_TRUE(window.set_min_size_logical(platform::LogicalSize{400, 1}).ok());
  ASSERT_TRUE(window.set_inner_size({300, 200}).ok());
  this->harness_.settle();
  this->harness_.pump_until([&] { return window.inner_size().value() == Size{400, 200}; });
  EXPECT_EQ(window.inner_size().value(), (Size{400, 200}));

  ASSERT_TRUE(window.set_min_size_logical(std::nullopt).ok());
  // The same request as before, so only the removed minimum can account for the different result.
  ASSERT_TRUE(window.set_inner_size({300, 200}).ok());
  this->harness_.settle();
  this->harness_.pump_until([&] { return window.inner_size().value() == Size{300, 200}; });
  EXPECT_EQ(window.inner_size().value(), (Size{300, 200}));
}

TYPED_TEST(ShellConformance, HiddenAndShownAgain) {
  this->start();
  auto& window = this->harness_.window();
  EXPECT_EQ(window.label(), "main");
  EXPECT_EQ(window.inner_size().value(), (Size{480, 500})) << "the configured size";
  EXPECT_TRUE(window.is_visible().value());
  ASSERT_TRUE(window.hide().ok());
  // Asked straight after hide(), without pumping, so the answer must already reflect the call.
  EXPECT_FALSE(window.is_visible().value());
  ASSERT_TRUE(window.show().ok());
  EXPECT_TRUE(window.is_visible().value());
  EXPECT_FALSE(window.is_minimized().value());
  EXPECT_FALSE(window.is_maximized().value());
  EXPECT_TRUE(window.native_handle().ok());
}

TYPED_TEST(ShellConformance, MonitorsHaveAreasAndScale) {
  this->start();
  auto& shell = this->harness_.shell();
  const auto primary = shell.primary_monitor();
  ASSERT_TRUE(primary);
  EXPECT_GT(primary->bounds.width, 0u);
  EXPECT_GT(primary->work_area.height, 0u);
  // Desktop panels may take a part of the monitor or none of it.
  EXPECT_LE(primary->work_area.height, primary->bounds.height);
  EXPECT_EQ(primary->scale, 1.0);
  // The halves are cast to signed before the addition, since a monitor's origin can be negative.
  const Position centre{primary->bounds.x + int32_t(primary->bounds.width / 2),
                        primary->bounds.y + int32_t(primary->bounds.height / 2)};
  EXPECT_EQ(shell.monitor_at(centre), primary);
  EXPECT_FALSE(shell.monitor_at({-100000, -100000}));
  ASSERT_TRUE(this->harness_.window().set_outer_position({10, 10}).ok());
  EXPECT_EQ(this->harness_.window().current_monitor().value(), primary);
}

TYPED_TEST(ShellConformance, CloseIsHandedOverAndCanBePrevented) {
  int requests = 0;
  bool prevent = true;
  this->hooks.on_close_requested = [&](platform::Shell&, platform::Window&,
                                       platform::CloseRequest& request) {
    ++requests;
    if (prevent) request.prevent();
  };
  this->start();
  auto& harness = this->harness_;
  auto& window = harness.window();

  ASSERT_TRUE(window.close().ok());
  EXPECT_EQ(requests, 0) << "a close request never runs inside the caller";
  ASSERT_TRUE(harness.pump_until([&] { return requests == 1; }));
  // Gives a window that closes in spite of the refusal time to disappear before it is looked for.
  harness.settle();
  EXPECT_FALSE(harness.window_gone());
  EXPECT_TRUE(window.is_visible().value());

  // The hook holds this variable by reference, so the same handler now lets the close go through.
  prevent = false;
  ASSERT_TRUE(window.close().ok());
  // From here on the window reference is not used again, because its window no longer exists.
  ASSERT_TRUE(harness.pump_until([&] { return harness.window_gone(); }));
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(harness.shell().post([] {}).ok()) << "the event loop has ended";
}

TYPED_TEST(ShellConformance, PostedTasksRunOnTheMainThreadInOrder) {
  this->start();
  auto& shell = this->harness_.shell();
  EXPECT_TRUE(shell.on_main_thread());
  std::vector<int> ran;
  // Both start as true, the wrong answer, so a worker that never ran can't pass for one that ran
  // off the main thread.
  std::atomic<bool> worker_on_main{true}, blocking_on_main{true};
  std::atomic<int> done{0};
  shell.spawn([&] {
    worker_on_main = shell.on_main_thread();
    for (int i = 0; i < 3; ++i) {
      (void)shell.post([&, i] {
        // A task run on another thread adds nothing, and the wait for three entries then fails.
        // The vector needs no lock, since only the main thread touches it.
        if (shell.on_main_thread()) ran.push_back(i);
      });
    }
    ++done;
  });
  shell.spawn_blocking([&] {
    blocking_on_main = shell.on_main_thread();
    ++done;
  });
  ASSERT_TRUE(this->harness_.pump_until([&] { return done == 2 && ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(worker_on_main);
  EXPECT_FALSE(blocking_on_main);
}

TYPED_TEST(ShellConformance, WindowOperationsFromAnotherThreadAreHandedOver) {
  this->start();
  auto& window = this->harness_.window();
  std::atomic<bool> done{false};
  // The join comes before any pumping, so the main loop stands still meanwhile. A hide() that
  // waited for the main thread would hang here.
  std::thread([&] {
    EXPECT_TRUE(window.hide().ok());
    done = true;
  }).join();
  ASSERT_TRUE(this->harness_.pump_until([&] { return done && !window.is_visible().value(); }));
}

TYPED_TEST(ShellConformance, DialogsAnswerTheWaitingTask) {
  this->start();
  auto& shell = this->harness_.shell();
  // The dialog calls block until they are answered, so they run on a second thread while this one
  // pumps. launch::async is needed: a deferred call would start only in get(), and wait_for would
  // never report it ready.
  auto await = [&](auto ask) {
    auto answer = std::async(std::launch::async, ask);
    EXPECT_TRUE(this->harness_.pump_until(
        [&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return answer.get();
  };
  const auto folder = std::filesystem::temp_directory_path();

  this->harness_.plan_dialog({true, folder});
  auto picked = await([&] { return shell.pick_folder(folder.parent_path()); });
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(picked.value(), folder);
  EXPECT_EQ(this->harness_.last_dialog().kind, "folder");

  this->harness_.plan_dialog({false, {}});
  auto cancelled = await([&] { return shell.pick_folder(folder.parent_path()); });
  ASSERT_TRUE(cancelled.ok());
  // Cancelling is a success with an empty value and not an error.
  EXPECT_FALSE(cancelled.value());

  this->harness_.plan_dialog({true, folder / "copy.webm"});
  auto saved = await([&] {
    // The proposed name has Korean letters, so the check below also shows that UTF-8 comes through
    // unchanged.
    return shell.save_file({"webm", "webm"}, "화면녹화_20260101_120000.webm", folder);
  });
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), folder / "copy.webm");
  const auto seen = this->harness_.last_dialog();
  EXPECT_EQ(seen.kind, "save");
  EXPECT_EQ(seen.filter_name, "webm");
  EXPECT_EQ(seen.file_name, "화면녹화_20260101_120000.webm");

  this->harness_.plan_dialog({true, {}});
  EXPECT_TRUE(
      await([&] { return shell.ask_yes_no("Pelmora", "기존 파일을 교체할까요?\n/tmp/a.mp4"); }));
  EXPECT_EQ(this->harness_.last_dialog().title, "Pelmora");
  EXPECT_EQ(this->harness_.last_dialog().message, "기존 파일을 교체할까요?\n/tmp/a.mp4");
  this->harness_.plan_dialog({false, {}});
  EXPECT_FALSE(await([&] { return shell.ask_yes_no("Pelmora", "?"); }));
}

TYPED_TEST(ShellConformance, HotkeyPressesReachTheHandlerOnTheMainThread) {
  this->start();
  auto& shell = this->harness_.shell();
  const auto hotkey = platform::parse_hotkey("Ctrl+Shift+F8");
  ASSERT_TRUE(hotkey.ok());
  std::vector<KeyState> seen;
  ASSERT_TRUE(shell
                  .register_hotkey(hotkey.value(),
                                   [&](const Hotkey& key, KeyState state) {
                                     EXPECT_EQ(key.id, hotkey.value().id);
                                     EXPECT_TRUE(shell.on_main_thread());
                                     seen.push_back(state);
                                   })
                  .ok());
  EXPECT_TRUE(shell.is_hotkey_registered(hotkey.value()));
  // A second registration must fail while the first holds, or one press would have two handlers.
  EXPECT_FALSE(shell.register_hotkey(hotkey.value(), [](const Hotkey&, KeyState) {}).ok());

  this->harness_.press(hotkey.value());
  ASSERT_TRUE(this->harness_.pump_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<KeyState>{KeyState::pressed, KeyState::released}));

  ASSERT_TRUE(shell.unregister_hotkey(hotkey.value()).ok());
  EXPECT_FALSE(shell.is_hotkey_registered(hotkey.value()));
  // Pressed once more after the removal. Settling gives a wrongly delivered event time to arrive,
  // and the count must stay at 2.
  this->harness_.press(hotkey.value());
  this->harness_.settle();
  EXPECT_EQ(seen.size(), 2u);
}

TYPED_TEST(ShellConformance, HotkeyHeldByAnotherProgramIsRefused) {
  this->start();
  auto& shell = this->harness_.shell();
  const auto hotkey = platform::parse_hotkey("Ctrl+Alt+KeyQ").value();
  // Has to come before the registration, which would otherwise take the keys first.
  this->harness_.hold_elsewhere(hotkey);
  const auto registered = shell.register_hotkey(hotkey, [](const Hotkey&, KeyState) {});
  EXPECT_FALSE(registered.ok());
  EXPECT_FALSE(registered.error().empty());
  EXPECT_FALSE(shell.is_hotkey_registered(hotkey));
}

TYPED_TEST(ShellConformance, TrayActivatesAndOffersItsMenu) {
  this->start();
  auto& shell = this->harness_.shell();
  int activated = 0;
  std::vector<std::string> chosen;
  platform::TraySpec spec;
  spec.tooltip = "Pelmora";
  spec.menu = {{"show", "Pelmora 열기", true}, {"exit", "프로그램 종료", true}};
  spec.on_activate = [&] { ++activated; };
  spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  ASSERT_TRUE(shell.create_tray(std::move(spec)).ok());

  EXPECT_EQ(this->harness_.tray_labels(),
            (std::vector<std::string>{"Pelmora 열기", "프로그램 종료"}));
  this->harness_.tray_activate();
  ASSERT_TRUE(this->harness_.pump_until([&] { return activated == 1; }));
  this->harness_.tray_choose(1);
  ASSERT_TRUE(this->harness_.pump_until([&] { return chosen.size() == 1; }));
  // The handler gets the item's id and not its label, and choosing from the menu does not count as
  // an activation.
  EXPECT_EQ(chosen, (std::vector<std::string>{"exit"}));
  EXPECT_EQ(activated, 1);
}

TEST(GtkHotkeys, AutoRepeatCountsAsOnePress) {
  // Uses the GTK harness alone, because the repeated presses are sent to a real X server.
  GtkHarness harness;
  harness.start({});
  auto& shell = harness.shell();
  const auto hotkey = platform::parse_hotkey("Ctrl+Shift+F9").value();
  std::vector<KeyState> seen;
  ASSERT_TRUE(
      shell.register_hotkey(hotkey, [&](const Hotkey&, KeyState state) { seen.push_back(state); })
          .ok());
  // A held key repeats its press; the release may come after the modifiers are let go.
  Display* x = XOpenDisplay(nullptr);
  const KeyCode ctrl = XKeysymToKeycode(x, 0xffe3), shift = XKeysymToKeycode(x, 0xffe1);
  const KeyCode key = XKeysymToKeycode(x, *platform::hotkey_keysym(hotkey.code));
  XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(x, shift, True, CurrentTime);
  // Three presses without a release between them; they must reach the handler as one.
  for (int i = 0; i < 3; ++i) XTestFakeKeyEvent(x, key, True, CurrentTime);
  // The modifiers go up before the key, so its release arrives with none held and must still count
  // as the hotkey's.
  XTestFakeKeyEvent(x, shift, False, CurrentTime);
  XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
  XTestFakeKeyEvent(x, key, False, CurrentTime);
  XSync(x, False);
  XCloseDisplay(x);
  // Waiting for at least 2 and then settling lets surplus events arrive, so the comparison below
  // can catch them.
  ASSERT_TRUE(harness.pump_until([&] { return seen.size() >= 2; }));
  harness.settle();
  EXPECT_EQ(seen, (std::vector<KeyState>{KeyState::pressed, KeyState::released}));
}

TEST(GtkTray, WithoutAWatcherFallsBackToTheStatusIcon) {
  static const bool gtk = gtk_init_check(nullptr, nullptr);
  ASSERT_TRUE(gtk);
  platform::TraySpec spec;
  spec.tooltip = "Pelmora";
  spec.menu = {{"show", "Pelmora 열기", true}};
  // No TestWatcher is made in this test, so the tray finds nobody to register with and must still
  // succeed by the older way.
  auto tray = platform::Tray::create(config::app_config(), spec);
  ASSERT_TRUE(tray.ok()) << tray.error();
  EXPECT_STREQ(tray.value()->kind(), "xembed");
}

TEST(HotkeyText, ParsesModifiersInAnyOrderToTheSameId) {
  const auto a = platform::parse_hotkey("Ctrl+Shift+F8");
  // Other order, other case and the longer word for Ctrl must all give the same id, since the id
  // is what tells hotkeys apart.
  const auto b = platform::parse_hotkey("shift+control+f8");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().id, b.value().id);
  EXPECT_EQ(a.value().code, "F8");
  EXPECT_NE(a.value().id, platform::parse_hotkey("Ctrl+F8").value().id);
  EXPECT_EQ(platform::parse_hotkey("Ctrl+Alt+Super+KeyA").value().code, "KeyA");
  // A key without modifiers is a valid hotkey.
  EXPECT_EQ(platform::parse_hotkey("Digit1").value().modifiers, 0u);
  // In turn: empty text, a missing key after the plus, modifiers only, two keys, an unknown key
  // and an unknown modifier.
  for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "F8+F9", "Ctrl+Banana", "Hyper+F8"}) {
    EXPECT_FALSE(platform::parse_hotkey(bad).ok()) << bad;
  }
}

}  // namespace
