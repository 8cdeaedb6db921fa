// The tray host the desktop tests stand up for the program's icon.
#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <string>

// Owns org.kde.StatusNotifierWatcher on a connection of its own and remembers who registered.
class TestWatcher {
 public:
  // Without a connection the constructor stops early, and the fields left at null or zero make the
  // destructor skip each step.
  TestWatcher() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    static const char* xml = R"(<node><interface name='org.kde.StatusNotifierWatcher'>
      <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
      </interface></node>)";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable table = {on_call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher",
                                                info_->interfaces[0], &table, this, nullptr,
                                                nullptr);
    // The name is requested here but its grant is reported through the main loop, so owned_ stays
    // false until the test runs that loop.
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, this,
                                          nullptr);
  }
  ~TestWatcher() {
    // A call that arrived but waits for the loop must not reach a watcher that is gone.
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    // The object and the name go while the connection is still open, since giving them up goes
    // through it; closing it and dropping the reference come last.
    if (owner_) g_bus_unown_name(owner_);
    if (info_) g_dbus_node_info_unref(info_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  bool owned() const { return owned_; }
  // Empty until a registration has been handled; a later one replaces it.
  const std::string& item() const { return item_; }
  GDBusConnection* bus() const { return bus_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<TestWatcher*>(data);
    const gchar* service = nullptr;
    // The & makes GLib lend the string held inside parameters, so nothing is freed here and item_
    // takes its own copy.
    g_variant_get(parameters, "(&s)", &service);
    // An argument that starts with a slash is an object path and does not say whose, so the
    // sender's bus name is kept: "/Item" from ":1.42" gives ":1.42", while "org.example.Item" is
    // stored as it stands.
    self->item_ = service && service[0] == '/' ? sender : service;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<TestWatcher*>(data)->owned_ = true;
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::string item_;
};
