#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/gtk/global_hotkeys.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/page_scheme.h"
#include "platform/gtk/task_pool.h"
#include "platform/gtk/tray.h"
#include "platform/page_message.h"

namespace platform {
namespace {

constexpr double kMemoryPollSeconds = 300;

std::filesystem::path default_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0]) {
    base = std::filesystem::path(home) / ".local" / "share";
  }
  if (base.empty()) return {};
  return base / identifier;
}

// Answers a page message through WebKit's reply object, on the main thread whatever thread the
// answer comes from.
Responder reply_responder(GtkShell& shell, WebKitScriptMessageReply* reply, JSCValue* message) {
  // The answer is made in the message's context, held with the message until the answer has
  // gone (answers may come from a worker, long after the message's signal).
  class Held {
   public:
    Held(WebKitScriptMessageReply* reply, JSCValue* message)
        : reply_(webkit_script_message_reply_ref(reply)),
          message_(JSC_VALUE(g_object_ref(message))) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      webkit_script_message_reply_unref(reply_);
      g_object_unref(message_);
    }
    void answer(bool ok, const std::string& text) {
      if (ok) {
        // By length: the answer is the whole text, whatever it holds.
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message_), bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
      } else {
        // WebKit takes an error only as a C string, which would end at a NUL (a command name
        // can hold one): each NUL travels as its JSON escape, so nothing after it is lost.
        std::string error;
        for (char c : text) {
          if (c == '\0') {
            error += "\\u0000";
          } else {
            error += c;
          }
        }
        webkit_script_message_reply_return_error_message(reply_, error.c_str());
      }
    }

   private:
    WebKitScriptMessageReply* reply_;
    JSCValue* message_;
  };
  auto held = std::make_shared<Held>(reply, message);
  return Responder([&shell, held](bool ok, std::string text) {
    if (shell.on_main_thread()) {
      held->answer(ok, text);
    } else {
      (void)shell.post([held, ok, text = std::move(text)] { held->answer(ok, text); });
    }
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  // Only the page's own origin may call; anything else gets no answer at all.
  const char* uri = webkit_web_view_get_uri(shell->view());
  if (!uri || !is_page_uri(uri)) return FALSE;
  shell->keep_message_context(jsc_value_get_context(value));
  auto responder = reply_responder(*shell, reply, value);
  if (!jsc_value_is_string(value)) {
    responder.reject("a message must be a JSON text");
    return TRUE;
  }
  // By length: a NUL inside the text must not end it early.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(chars ? chars : "", chars ? size : 0);
  g_bytes_unref(bytes);
  shell->receive_message(text, responder);
  return TRUE;
}

// The shell's own script in the page, in a world of its own that the page cannot reach.
// - It tells the shell the size of the page's view each time the page sees it change. Sent
//   before any measurement the page takes at that size, it lets the shell tell a measurement
//   taken at an older size of the window from one taken at the size it has.
// - The web engine finds the tooltip for the pointer only when the pointer moves: a control
//   whose title changes under a still pointer (a button whose label follows the recording) would
//   keep showing its old one. It tells the shell, which has the engine look again.
constexpr char kShellWorld[] = "pelmora-shell";
constexpr char kShellScript[] = R"JS((() => {
  const shell = window.webkit.messageHandlers;
  const report = () => shell.viewport.postMessage(
    Math.round(innerWidth * devicePixelRatio) + ' ' + Math.round(innerHeight * devicePixelRatio));
  addEventListener('resize', report);
  report();
  new MutationObserver(() => shell.title.postMessage('')).observe(
    document, { subtree: true, attributes: true, attributeFilter: ['title'] });
})();)JS";

void on_viewport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  unsigned width = 0, height = 0;
  if (std::sscanf(text, "%u %u", &width, &height) == 2) {
    shell->main_window().page_resized({width, height});
  }
  g_free(text);
}

void on_hovered_title(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  static_cast<GtkShell*>(data)->main_window().page_changed_under_pointer();
}

// The page stays on its own origin: links, dropped files and new windows lead nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_page_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A driver ending its session closes the view: the program ends as if its window were closed.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (auto* window = shell->window("main")) (void)window->close();
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(shell->config().product_name).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), shell);
}

GdkPixbuf* load_icon(std::span<const std::uint8_t> png) {
  if (png.empty()) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

ShellMonitor shell_monitor(GdkMonitor* monitor) {
  GdkRectangle g, w;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &w);
  const int s = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return ShellMonitor{
      model ? model : "",
      {g.x * s, g.y * s, static_cast<uint32_t>(g.width * s), static_cast<uint32_t>(g.height * s)},
      {w.x * s, w.y * s, static_cast<uint32_t>(w.width * s), static_cast<uint32_t>(w.height * s)},
      static_cast<double>(s)};
}

}  // namespace

GtkShell::GtkShell(const ShellConfig& config, ShellHooks hooks, GtkShellOptions options)
    : config_(config),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      pool_(std::make_unique<TaskPool>(4)) {
  if (!options_.data_dir) options_.data_dir = default_data_dir(config_.identifier);
  const auto site_data = *options_.data_dir / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", site_data.c_str(), "base-cache-directory",
      (site_data / "cache").c_str(), nullptr);
  // The web process measures its own memory by reading all of /proc/self/smaps, tens of
  // milliseconds each time for a process of its size, every 30 s by default: for one small page
  // that never navigates, every five minutes is often enough to notice a leak.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                             manager, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);
  register_page_scheme(context_, config_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-received::viewport", G_CALLBACK(on_viewport), this);
  g_signal_connect(content, "script-message-received::title", G_CALLBACK(on_hovered_title), this);
  for (const char* channel : {"viewport", "title"}) {
    webkit_user_content_manager_register_script_message_handler_in_world(content, channel,
                                                                         kShellWorld);
  }
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kShellScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // One small page of buttons and text: drawn by the processor, it needs no GL context and no
  // compositing layers in the web process, which hold most of its memory where GL is software
  // rendered. A driver's screenshots never complete without them: under automation the view
  // keeps the engine's default.
  WebKitSettings* settings = webkit_settings_new();
  if (!options_.automation) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                              content, "settings", settings, "is-controlled-by-automation",
                              static_cast<gboolean>(options_.automation), nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  if (options_.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  main_ = std::make_unique<GtkMainWindow>(*this, config_.window, view);
  if (GdkPixbuf* icon = load_icon(config_.icon_png)) {
    gtk_window_set_icon(main_->gtk_window(), icon);
    g_object_unref(icon);
  }
  hotkeys_ = std::make_unique<GlobalHotkeys>();
}

GtkShell::~GtkShell() {
  ended_ = true;
  tray_.reset();
  hotkeys_.reset();
  main_.reset();
  pool_.reset();
  if (message_context_) g_object_unref(message_context_);
  if (context_) g_object_unref(context_);
}

void GtkShell::keep_message_context(JSCContext* context) {
  if (message_context_ == context) return;
  if (message_context_) g_object_unref(message_context_);
  message_context_ = JSC_CONTEXT(g_object_ref(context));
}

bool GtkShell::start() {
  if (hooks_.setup) {
    // The caller tells the user why (run_shell shows it).
    if (auto setup = hooks_.setup(*this); !setup.ok()) return false;
  }
  if (options_.show) (void)main_->show();
  webkit_web_view_load_uri(
      view(), (std::string(kPageOrigin) + "/" + std::string(config_.window.page)).c_str());
  return true;
}

void GtkShell::end() {
  ended_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

WebKitWebView* GtkShell::view() const {
  if (main_->destroyed()) return nullptr;
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(main_->gtk_window())));
}

void GtkShell::receive_message(const std::string& text, Responder responder) {
  auto message = parse_page_message(text);
  if (!message) {
    responder.reject(message.error());
    return;
  }
  std::string& name = message->name;
  if (name.rfind("shell:", 0) == 0) {
    handle_shell_command(name, message->args, responder);
    return;
  }
  // The arguments are moved, never copied: copying a JSON value recurses through its depth.
  Call call{name, std::move(message->args), main_.get(), responder};
  if (!hooks_.on_command || !hooks_.on_command(call)) {
    call.responder.reject("Command " + name + " not found");
  }
}

void GtkShell::handle_shell_command(const std::string& name, const nlohmann::json& args,
                                    Responder& responder) {
  bool granted = false;
  for (const auto& grant : config_.granted_commands) granted = granted || grant == name;
  if (!granted) {
    responder.reject("Command " + name + " not allowed");
    return;
  }
  const auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  if (name == "shell:listen") {
    auto event = text_arg("event");
    if (!event) return responder.reject("shell:listen needs an event name");
    std::lock_guard lock(listeners_mutex_);
    const uint64_t id = next_listener_++;
    listeners_[*event].insert(id);
    return responder.answer(std::to_string(id));
  }
  if (name == "shell:unlisten") {
    auto event = text_arg("event");
    if (!event || !args.contains("id") || !args["id"].is_number_unsigned()) {
      return responder.reject("shell:unlisten needs an event name and a listener id");
    }
    std::lock_guard lock(listeners_mutex_);
    if (auto found = listeners_.find(*event); found != listeners_.end()) {
      found->second.erase(args["id"].get<uint64_t>());
    }
    return responder.answer("null");
  }
  if (name == "shell:start_dragging") {
    auto dragged = main_->start_dragging();
    if (!dragged) return responder.reject(dragged.error());
    return responder.answer("null");
  }
  responder.reject("Command " + name + " not allowed");
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status GtkShell::post(Task task) {
  if (ended_) return fail("the event loop has ended");
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  return {};
}

void GtkShell::spawn(Task task) { pool_->spawn(std::move(task)); }
void GtkShell::spawn_blocking(Task task) { TaskPool::spawn_blocking(std::move(task)); }

Window* GtkShell::window(std::string_view label) {
  if (!main_ || main_->destroyed() || label != main_->label()) return nullptr;
  return main_.get();
}

std::optional<ShellMonitor> GtkShell::monitor_at(Position point) {
  auto found = run_on_main<std::optional<ShellMonitor>>([point]() -> std::optional<ShellMonitor> {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      ShellMonitor monitor = shell_monitor(gdk_display_get_monitor(display, i));
      const auto& b = monitor.bounds;
      if (point.x >= b.x && point.y >= b.y && int64_t(point.x) < int64_t(b.x) + b.width &&
          int64_t(point.y) < int64_t(b.y) + b.height) {
        return monitor;
      }
    }
    return std::nullopt;
  });
  return found ? *found : std::nullopt;
}

std::optional<ShellMonitor> GtkShell::primary_monitor() {
  auto found = run_on_main<std::optional<ShellMonitor>>([]() -> std::optional<ShellMonitor> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Without a RandR primary, X11 calls the first monitor the primary one.
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return shell_monitor(monitor);
  });
  return found ? *found : std::nullopt;
}

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  if (!on_main_thread()) {
    return post([this, event = std::string(event), payload = std::move(payload_json)]() mutable {
      (void)emit(event, std::move(payload));
    });
  }
  {
    std::lock_guard lock(listeners_mutex_);
    auto found = listeners_.find(std::string(event));
    if (found == listeners_.end() || found->second.empty()) return {};
  }
  WebKitWebView* target = view();
  if (!target) return fail("the page is gone");
  const std::string script = "window.__pelmora_emit(" + nlohmann::json(std::string(event)).dump() +
                             "," + payload_json + ")";
  webkit_web_view_evaluate_javascript(target, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

Result<std::filesystem::path> GtkShell::local_data_dir() {
  if (!options_.data_dir || options_.data_dir->empty()) {
    return fail("no home folder: neither XDG_DATA_HOME nor HOME is set");
  }
  return *options_.data_dir;
}

bool GtkShell::is_hotkey_registered(const Hotkey& hotkey) {
  return run_on_main<bool>([&] { return hotkeys_->is_registered(hotkey); }).value_or(false);
}

Status GtkShell::register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) {
  return run_on_main<Status>([&] { return hotkeys_->add(hotkey, handler); })
      .value_or(fail("the event loop has ended"));
}

Status GtkShell::unregister_hotkey(const Hotkey& hotkey) {
  return run_on_main<Status>([&] { return hotkeys_->remove(hotkey); })
      .value_or(fail("the event loop has ended"));
}

Status GtkShell::create_tray(TraySpec spec) {
  return run_on_main<Status>([&]() -> Status {
           if (tray_) return fail("the tray icon exists already");
           auto tray = Tray::create(config_, std::move(spec));
           if (!tray) return fail(tray.error());
           tray_ = std::move(tray.value());
           return {};
         })
      .value_or(fail("the event loop has ended"));
}

bool GtkShell::tray_shown() {
  return run_on_main<bool>([&] { return tray_ && tray_->shown(); }).value_or(false);
}

void GtkShell::close_requested(Window& window, CloseRequest& request) {
  if (hooks_.on_close_requested) hooks_.on_close_requested(*this, window, request);
}

void GtkShell::window_closed() { end(); }

void GtkShell::window_moved(Position position) {
  (void)emit("window-moved",
             "{\"x\":" + std::to_string(position.x) + ",\"y\":" + std::to_string(position.y) + "}");
}

void GtkShell::window_changed(Window& window) {
  if (hooks_.on_window_changed) hooks_.on_window_changed(*this, window);
}

void GtkShell::second_instance(std::vector<std::string> args, std::string cwd) {
  if (hooks_.on_second_instance) hooks_.on_second_instance(*this, std::move(args), std::move(cwd));
}

}  // namespace platform
