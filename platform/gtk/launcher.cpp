// Opening files and folders with the desktop's programs, and showing files in its file manager.
#include <gio/gio.h>

#include "platform/gtk/gtk_shell.h"

namespace platform {
namespace {

Status failed(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return fail(text);
}

}  // namespace

// The desktop's opener (xdg-open) answers only after it has tried everything, which can take
// seconds: whether any program handles the file is asked first, from the same configuration,
// so that "nothing opens it" is answered at once.
Status GtkShell::open_uri(const std::string& uri) {
  GFile* file = g_file_new_for_uri(uri.c_str());
  GError* error = nullptr;
  GAppInfo* handler = g_file_query_default_handler(file, nullptr, &error);
  g_object_unref(file);
  if (!handler) return failed(error);
  g_object_unref(handler);
  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  // What quiets this process's web engine is not for the programs the desktop opens.
  gchar** environment = g_environ_unsetenv(g_get_environ(), kQuietMemoryWatch);
  const bool spawned = g_spawn_async(nullptr, const_cast<char**>(argv), environment,
                                     G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  g_strfreev(environment);
  if (!spawned) return failed(error);
  return {};
}

Status GtkShell::show_items(const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return failed(error);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  // Without a file manager on the bus the answer comes at once; a starting one gets a while.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return failed(error);
  g_variant_unref(reply);
  return {};
}

}  // namespace platform
