// The launcher on GIO: the desktop's default handler for a URI (a path goes
// as its file:// URI), and the freedesktop file manager interface on the
// session bus for revealing.
#include <gio/gio.h>

#include "app/platform/launcher.h"

namespace qzt::platform {

namespace {

constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
// A file manager that does not answer within this is passed over.
constexpr int kBusTimeoutMs = 4000;

std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "no program opens it";
  g_clear_error(&error);
  return message;
}

// The URI GIO makes of the path: percent-encoded, so blanks and letters
// beyond ASCII survive the trip.
std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args,
                   const GVariantType* reply_type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, args, reply_type,
                                     G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
}

// Whether a file manager runs on the bus or can be started by it.
bool file_manager_available(GDBusConnection* bus) {
  if (GVariant* reply = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName),
                                 G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (owned) return true;
  }
  bool activatable = false;
  if (GVariant* reply = call_bus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
      if (g_strcmp0(name, kFileManagerName) == 0) activatable = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  return activatable;
}

bool show_items(const std::string& uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool shown = false;
  if (file_manager_available(bus)) {
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kFileManagerName, kFileManagerPath, kFileManagerName,
                                    "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) {
      shown = true;
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus);
  return shown;
}

class DesktopLauncher final : public Launcher {
 public:
  LaunchResult open_uri(const std::string& uri) override {
    GError* error = nullptr;
    // The handler gets the URI as one argument of its Exec line; no shell
    // reads it.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      return std::unexpected(take_message(error));
    }
    return {};
  }

  LaunchResult open(const std::filesystem::path& path) override { return open_uri(file_uri(path)); }

  LaunchResult reveal(const std::filesystem::path& file) override {
    if (show_items(file_uri(file))) return {};
    return open(file.parent_path());
  }
};

}  // namespace

std::unique_ptr<Launcher> make_desktop_launcher() { return std::make_unique<DesktopLauncher>(); }

}  // namespace qzt::platform
