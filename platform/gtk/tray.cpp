/*
 * Offers the program's icon through two mechanisms and presents them as one. SniTray exports an
 * item and its menu as D-Bus objects and registers them with the watcher; XEmbedTray drives a GTK
 * status icon. EitherTray owns both, hides the GTK icon while a watcher runs, and merges their
 * states into a single answer to whether the icon is shown. Tray::create looks for the watcher
 * first, since its presence decides which icon is visible at the start. Later changes and clicks
 * arrive as callbacks and end in the handlers of the TraySpec.
 */
#include "platform/gtk/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

namespace platform {
namespace {

// The watcher is told only a bus name, and hosts then look for the item at this path, so it can't
// be renamed freely.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description and turns away undeclared methods and wrong
// argument types before item_call runs. A property added here needs a branch in item_property as
// well.
constexpr const char* kItemXml = R"(<node>
<interface name='org.kde.StatusNotifierItem'>
  <property name='Category' type='s' access='read'/>
  <property name='Id' type='s' access='read'/>
  <property name='Title' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='WindowId' type='i' access='read'/>
  <property name='IconName' type='s' access='read'/>
  <property name='IconPixmap' type='a(iiay)' access='read'/>
  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
  <property name='ItemIsMenu' type='b' access='read'/>
  <property name='Menu' type='o' access='read'/>
  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
  <signal name='NewIcon'/>
  <signal name='NewToolTip'/>
  <signal name='NewStatus'><arg name='status' type='s'/></signal>
</interface>
</node>)";

constexpr const char* kMenuXml = R"(<node>
<interface name='com.canonical.dbusmenu'>
  <property name='Version' type='u' access='read'/>
  <property name='TextDirection' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='IconThemePath' type='as' access='read'/>
  <method name='GetLayout'>
    <arg type='i' name='parentId' direction='in'/>
    <arg type='i' name='recursionDepth' direction='in'/>
    <arg type='as' name='propertyNames' direction='in'/>
    <arg type='u' name='revision' direction='out'/>
    <arg type='(ia{sv}av)' name='layout' direction='out'/>
  </method>
  <method name='GetGroupProperties'>
    <arg type='ai' name='ids' direction='in'/>
    <arg type='as' name='propertyNames' direction='in'/>
    <arg type='a(ia{sv})' name='properties' direction='out'/>
  </method>
  <method name='GetProperty'>
    <arg type='i' name='id' direction='in'/>
    <arg type='s' name='name' direction='in'/>
    <arg type='v' name='value' direction='out'/>
  </method>
  <method name='Event'>
    <arg type='i' name='id' direction='in'/>
    <arg type='s' name='eventId' direction='in'/>
    <arg type='v' name='data' direction='in'/>
    <arg type='u' name='timestamp' direction='in'/>
  </method>
  <method name='EventGroup'>
    <arg type='a(isvu)' name='events' direction='in'/>
    <arg type='ai' name='idErrors' direction='out'/>
  </method>
  <method name='AboutToShow'>
    <arg type='i' name='id' direction='in'/>
    <arg type='b' name='needUpdate' direction='out'/>
  </method>
  <method name='AboutToShowGroup'>
    <arg type='ai' name='ids' direction='in'/>
    <arg type='ai' name='updatesNeeded' direction='out'/>
    <arg type='ai' name='idErrors' direction='out'/>
  </method>
  <signal name='ItemsPropertiesUpdated'>
    <arg type='a(ia{sv})' name='updatedProps'/>
    <arg type='a(ias)' name='removedProps'/>
  </signal>
  <signal name='LayoutUpdated'>
    <arg type='u' name='revision'/>
    <arg type='i' name='parent'/>
  </signal>
</interface>
</node>)";

// Decodes the PNG scaled to fit a square of the given size with its proportions kept: a 128x64
// picture asked for at 64 comes out 64x32. Gives null when there is no picture or it can't be
// decoded; otherwise the caller owns the reference.
GdkPixbuf* icon_pixbuf(const ShellConfig& config, int size) {
  if (config.icon_png.empty()) return nullptr;
  // The stream borrows the bytes, as no free function is passed, so the config must keep them
  // until the stream is released.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(config.icon_png.data(), config.icon_png.size(), nullptr);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_stream_at_scale(stream, size, size, TRUE, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

// The icon as StatusNotifierItem wants it: ARGB32 in network byte order.
GVariant* icon_pixmaps(const ShellConfig& config) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {22, 64}) {
    GdkPixbuf* pixbuf = icon_pixbuf(config, size);
    if (!pixbuf) continue;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf),
              channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb;
    argb.reserve(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows may be padded, so they are stepped by the stride: 22 pixels of 3 channels fill 66
        // bytes, while the row may take 68.
        const guchar* p = pixels + y * stride + x * channels;
        // Alpha moves from last to first: red 10, green 20, blue 30, alpha 255 becomes 255, 10,
        // 20, 30. A picture without an alpha channel counts as opaque.
        argb.push_back(channels == 4 ? p[3] : 255);
        argb.push_back(p[0]);
        argb.push_back(p[1]);
        argb.push_back(p[2]);
      }
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
    g_object_unref(pixbuf);
  }
  return g_variant_builder_end(&builder);
}

// The D-Bus half. It hands its own address to GDBus as callback data, so it must stay in place
// until the destructor has undone the registrations. Nothing is on the bus until start() has run.
class SniTray : public Tray {
 public:
  // `watched`: a watcher runs already; it is told of the item as soon as the loop runs.
  SniTray(const ShellConfig& config, TraySpec spec, GDBusConnection* bus, bool watched)
      : config_(config), spec_(std::move(spec)), bus_(bus), watched_(watched) {
    // Process 4321 gets org.kde.StatusNotifierItem-4321-1; the fixed last part leaves room for one
    // item per process.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  }

  // Stops the callbacks that carry this pointer before the members go. A zero id means that step
  // was never reached, as after a failed start(), and is skipped. The connection is released last
  // because unregistering still uses it.
  ~SniTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (item_id_) g_dbus_connection_unregister_object(bus_, item_id_);
    if (menu_id_) g_dbus_connection_unregister_object(bus_, menu_id_);
    g_object_unref(bus_);
  }

  // Exports both objects, then claims the bus name, then looks out for the watcher. Each call that
  // can set the error runs only if the earlier ones succeeded, so one GError serves them all.
  // After a failure, whatever was registered is left for the destructor to undo.
  Status start() {
    GError* error = nullptr;
    GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, &error);
    GDBusNodeInfo* menu = item ? g_dbus_node_info_new_for_xml(kMenuXml, &error) : nullptr;
    if (item && menu) {
      static const GDBusInterfaceVTable item_table = {item_call, item_property, nullptr, {}};
      static const GDBusInterfaceVTable menu_table = {menu_call, menu_property, nullptr, {}};
      item_id_ = g_dbus_connection_register_object(bus_, kItemPath, item->interfaces[0],
                                                   &item_table, this, nullptr, &error);
      if (item_id_) {
        menu_id_ = g_dbus_connection_register_object(bus_, kMenuPath, menu->interfaces[0],
                                                     &menu_table, this, nullptr, &error);
      }
    }
    // Registration keeps its own reference to the interface descriptions, so the parsed nodes can
    // go on success and failure alike.
    if (item) g_dbus_node_info_unref(item);
    if (menu) g_dbus_node_info_unref(menu);
    if (error) {
      std::string text = error->message;
      g_error_free(error);
      return fail(text);
    }
    // Asked for only after both objects exist, so a host that sees the name finds them answering.
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    // Registers now, and again whenever a watcher (re)appears.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            watcher_appeared, watcher_vanished, this, nullptr);
    // Success means the requests are made; owning the name and meeting the watcher come later,
    // through the main loop.
    return {};
  }

  const char* kind() const override { return "sni"; }
  std::string bus_name() const override { return bus_name_; }
  bool shown() const override { return watched_; }
  void activate() override {
    if (spec_.on_activate) spec_.on_activate();
  }
  // Told when a watcher comes or goes.
  std::function<void()> on_change;

 private:
  // Runs for a watcher found at the start and for each one that comes later; a restarted watcher
  // knows nothing of earlier items, so registration is repeated. The call is sent without waiting
  // for a reply, and the icon counts as shown right away.
  static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    self->watched_ = true;
    if (self->on_change) self->on_change();
  }
  // GDBus also calls this once at the start if nobody owns the name, so on_change can fire with
  // nothing changed; EitherTray::changed() filters that out.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->watched_ = false;
    if (self->on_change) self->on_change();
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Answered first, so the host isn't kept waiting while the handler runs. None of the four
    // declared methods returns a value, hence the empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Activate is the left click; the menu belongs to the right button, which the host opens
    // from the Menu property, so the other calls do nothing.
    if (g_strcmp0(method, "Activate") == 0 && self->spec_.on_activate) self->spec_.on_activate();
  }

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
      return g_variant_new_string(std::string(self->config_.identifier).c_str());
    if (property == "Title")
      return g_variant_new_string(std::string(self->config_.product_name).c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconName") return g_variant_new_string("");
    if (property == "IconPixmap") return icon_pixmaps(self->config_);
    // The four parts are icon name, pixmaps, title and description; the tooltip text goes out as
    // the title.
    if (property == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", icon_pixmaps(self->config_),
                           self->spec_.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Item ids: 0 is the root, 1.. the items in order.
  GVariant* item_properties(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      // Id 1 is menu[0], because 0 is taken by the root. There is no range check here, so callers
      // pass only ids that valid() accepts.
      const auto& item = spec_.menu[id - 1];
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // Builds a node from id, properties and children. Only the root has children, so the recursion
  // stops after one level: with two items, layout(0) wraps layout(1) and layout(2), each with an
  // empty list.
  GVariant* layout(int id) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0) {
      for (size_t i = 0; i < spec_.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", layout(static_cast<int>(i + 1)));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
  }

  // With three items, 0 to 3 pass; the upper bound is inclusive because items count from 1.
  bool valid(int id) const { return id >= 0 && static_cast<size_t>(id) <= spec_.menu.size(); }

  // The menu item a "clicked" event names; none for other events and for the root.
  const std::string* clicked_item(int id, const gchar* event) const {
    // The root is refused before indexing, since id 0 would read menu[-1].
    if (g_strcmp0(event, "clicked") != 0 || id <= 0 || !valid(id)) return nullptr;
    return &spec_.menu[id - 1].id;
  }

  // Serves the menu to the host and turns its click events into on_menu calls. Each branch must
  // answer the invocation exactly once, because the reply also gives up the invocation object.
  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string name = method;
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      // The null skips the list of wanted property names; the reply carries the full set.
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
      // An unknown parent is answered with the whole menu instead of an error.
      if (!self->valid(parent)) parent = 0;
      // The revision stays at 1, as spec_.menu is never altered after construction.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent)));
    } else if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids are left out: asked for 1 and 9 with three items, the reply holds only 1.
        if (self->valid(id))
          g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      GVariant* props = self->valid(id) ? self->item_properties(id) : nullptr;
      GVariant* value = props ? g_variant_lookup_value(props, property, nullptr) : nullptr;
      // The dictionary isn't handed on to GDBus, so its floating reference is claimed and dropped
      // to free it; value holds a reference of its own from the lookup.
      if (props) g_variant_unref(g_variant_ref_sink(props));
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                   "no such property");
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
      }
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      const std::string* clicked = self->clicked_item(id, event);
      const std::string item = clicked ? *clicked : std::string();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (clicked && self->spec_.on_menu) self->spec_.on_menu(item);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      // Clicks are gathered first and handled after the reply, in the order they came.
      std::vector<std::string> chosen;
      gint32 id;
      const gchar* event;
      GVariant* event_data;
      guint32 time;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &event_data, &time)) {
        if (const std::string* item = self->clicked_item(id, event)) chosen.push_back(*item);
        // Each round hands out a new reference to the event's data, while the event text is only
        // borrowed from the message.
        g_variant_unref(event_data);
      }
      g_variant_iter_free(events);
      // The null stands for an empty array: ids that name no item are ignored, not reported.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", nullptr));
      for (const auto& item : chosen) {
        if (self->spec_.on_menu) self->spec_.on_menu(item);
      }
    } else if (name == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer) {
    const std::string property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // Held by reference and read on later property requests, so the config must outlive the tray.
  const ShellConfig& config_;
  TraySpec spec_;
  GDBusConnection* bus_;
  std::string bus_name_;
  guint owner_ = 0;
  guint watch_ = 0;
  guint item_id_ = 0;
  guint menu_id_ = 0;
  bool watched_;
};

// Where no StatusNotifierItem host runs: the old system-tray icon.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
class XEmbedTray : public Tray {
 public:
  XEmbedTray(const ShellConfig& config, TraySpec spec) : spec_(std::move(spec)) {
    GdkPixbuf* pixbuf = icon_pixbuf(config, 64);
    // Without a picture an empty status icon is made, so the other methods can use icon_ without a
    // null check.
    icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
    if (pixbuf) g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, std::string(config.product_name).c_str());
    menu_ = gtk_menu_new();
    // A new widget starts with a floating reference; claiming it here keeps the menu alive until
    // the unref in the destructor.
    g_object_ref_sink(menu_);
    for (size_t i = 0; i < spec_.menu.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(spec_.menu[i].text.c_str());
      gtk_widget_set_sensitive(item, spec_.menu[i].enabled);
      // Position 0 is stored as a null pointer, which on_item reads back as 0, so the first entry
      // needs no special case.
      g_object_set_data(G_OBJECT(item), "pelmora-index", GSIZE_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
  }

  ~XEmbedTray() override {
    // Comes first, so that no signal of the icon can reach this object once its teardown has
    // begun.
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  const char* kind() const override { return "xembed"; }
  std::string bus_name() const override { return {}; }
  bool shown() const override {
    return gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_);
  }
  void activate() override {
    if (spec_.on_activate) spec_.on_activate();
  }
  void set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }
  // Told when a system tray takes the icon in or lets it go.
  std::function<void()> on_change;

 private:
  static void on_embedded(GtkStatusIcon*, GParamSpec*, gpointer data) {
    auto* self = static_cast<XEmbedTray*>(data);
    if (self->on_change) self->on_change();
  }
  static void on_activate(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<XEmbedTray*>(data);
    if (self->spec_.on_activate) self->spec_.on_activate();
  }
  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<XEmbedTray*>(data);
    // The position function takes the icon as its data and places the menu beside it; button and
    // time come from the signal, so GTK can tie the popup to the click that asked for it.
    gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }
  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<XEmbedTray*>(data);
    const size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "pelmora-index"));
    if (self->spec_.on_menu) self->spec_.on_menu(self->spec_.menu[index].id);
  }

  TraySpec spec_;
  GtkStatusIcon* icon_;
  GtkWidget* menu_;
};
G_GNUC_END_IGNORE_DEPRECATIONS

bool watcher_running(GDBusConnection* bus) {
  // Blocks for at most two seconds. An error or a timeout counts as no watcher, which the watch in
  // SniTray corrects later if one turns up.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  if (!owner) return false;
  gboolean has = FALSE;
  g_variant_get(owner, "(b)", &has);
  g_variant_unref(owner);
  return has;
}

// Both icons: the StatusNotifierItem for the watcher when one runs, the XEmbed icon offered to
// a system tray while none does. Either host may appear after the program started.
class EitherTray : public Tray {
 public:
  // The lambdas capture this, so the object must not move. The xembed argument must not be null,
  // while sni may be. The flag shown_ is declared last, and so set last, because shown() reads
  // both trays.
  EitherTray(std::unique_ptr<SniTray> sni, std::unique_ptr<XEmbedTray> xembed,
             std::function<void(bool)> on_shown_changed)
      : sni_(std::move(sni)),
        xembed_(std::move(xembed)),
        on_shown_changed_(std::move(on_shown_changed)),
        shown_(shown()) {
    if (sni_) {
      sni_->on_change = [this] {
        // Visibility is switched before changed() compares. When the watcher goes, the XEmbed icon
        // becomes visible but counts only once a system tray has taken it in, so the owner may
        // hear false and then true.
        xembed_->set_visible(!sni_->shown());
        changed();
      };
    }
    xembed_->on_change = [this] { changed(); };
  }

  const char* kind() const override { return sni_ && sni_->shown() ? "sni" : "xembed"; }
  std::string bus_name() const override { return sni_ ? sni_->bus_name() : std::string(); }
  bool shown() const override { return (sni_ && sni_->shown()) || xembed_->shown(); }
  // Both halves hold a copy of the same handlers, so the one that is present even without a
  // session bus serves for either.
  void activate() override { xembed_->activate(); }

 private:
  // Either host may come or go; the owner hears only of a change in the outcome.
  void changed() {
    const bool now = shown();
    if (now == shown_) return;
    shown_ = now;
    if (on_shown_changed_) on_shown_changed_(now);
  }

  std::unique_ptr<SniTray> sni_;
  std::unique_ptr<XEmbedTray> xembed_;
  std::function<void(bool)> on_shown_changed_;
  bool shown_;
};

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(const ShellConfig& config, TraySpec spec) {
  std::unique_ptr<SniTray> sni;
  bool watcher = false;
  // Without a session bus sni stays null and only the XEmbed icon is offered.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    watcher = watcher_running(bus);
    // The spec is copied because the XEmbed half needs it too; the bus reference passes to the
    // tray, which releases it.
    sni = std::make_unique<SniTray>(config, spec, bus, watcher);
    // A failed start() fails the whole creation, with no fallback to the XEmbed icon; returning
    // destroys sni, which undoes what was registered.
    if (auto started = sni->start(); !started.ok()) return fail(started.error());
  }
  // Taken out before spec is moved from on the next line.
  auto on_shown_changed = spec.on_shown_changed;
  auto xembed = std::make_unique<XEmbedTray>(config, std::move(spec));
  // Never two icons for one host that takes both kinds.
  xembed->set_visible(!watcher);
  return std::unique_ptr<Tray>(std::make_unique<EitherTray>(std::move(sni), std::move(xembed),
                                                            std::move(on_shown_changed)));
}

}  // namespace platform
