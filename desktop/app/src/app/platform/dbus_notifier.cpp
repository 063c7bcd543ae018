/*
 * Sends desktop notifications over D-Bus with blocking calls. Both public methods first get a
 * connection from connect, which keeps one and replaces it once closed, then ask the bus whether
 * the notification service runs or can be started. Only then does notify send its message.
 * Failures come back as text from notify and as false from available.
 */
#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/platform/notifier.h"

namespace qzt::platform {

namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 10000;  // the bus may have to start the service first

// Takes over the error and frees it, so the caller must not use it afterwards. The text is copied
// out first.
std::string take_message(GError* error, const char* fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

class DbusNotifier final : public Notifier {
 public:
  // With an address the notifier opens its own connection to that bus; without one it uses the
  // session bus.
  explicit DbusNotifier(std::optional<std::string> address) : address_(std::move(address)) {}
  ~DbusNotifier() override {
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  bool available() override {
    auto bus = connect();
    return bus && has_service(*bus);
  }

  std::expected<void, std::string> notify(const std::string& app_name, const std::string& title,
                                          const std::string& body) override {
    auto bus = connect();
    if (!bus) return std::unexpected(bus.error());
    // Checking first gives a plain reason instead of a D-Bus error. With the two queries this can
    // make, notify may wait for three calls of up to 10 seconds each, 30 in all, besides
    // connecting.
    if (!has_service(*bus)) {
      return std::unexpected("no notification service is running on the session bus");
    }
    GError* error = nullptr;
    // The 0 means that no earlier notification is replaced, the empty string gives no icon, the
    // two nulls build empty action and hint lists, and -1 leaves the display time to the service.
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, kName, kPath, kName, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                      nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) return std::unexpected(take_message(error, "the service did not answer"));
    // The reply holds the new notification's id, which isn't kept, so a sent notification can't be
    // replaced or closed later.
    g_variant_unref(reply);
    return {};
  }

 private:
  // The bus connection, made on first use and again after it closed.
  std::expected<GDBusConnection*, std::string> connect() {
    // Guards bus_ while it is checked and replaced, so two threads can't both open a connection.
    // The pointer returned is borrowed: the notifier keeps the reference, and callers must not
    // release it.
    std::lock_guard lock(mutex_);
    if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return bus_;
    if (bus_ != nullptr) {
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    GError* error = nullptr;
    if (address_) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address_->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    } else {
      // GIO shares this connection within the process but hands out a reference of its own, which
      // the destructor or a reconnect gives back.
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    }
    if (bus_ == nullptr) {
      return std::unexpected("no session bus: " + take_message(error, "it cannot be reached"));
    }
    // A bus that goes away must not end the program.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    return bus_;
  }

  // The service has an owner, or the bus can start it.
  static bool has_service(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    // A failed query counts as no service, and its error text is dropped.
    if (owner == nullptr) {
      g_clear_error(&error);
      return false;
    }
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    if (has_owner) return true;
    // No owner only means that the service isn't running now; the bus may still list it as one it
    // starts on demand.
    GVariant* names = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (names == nullptr) {
      g_clear_error(&error);
      return false;
    }
    bool found = false;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    // "&s" lends each name from the reply without copying, so there is nothing to free per name,
    // but the reply must outlive the loop.
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (std::string_view(name) == kName) found = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
  }

  std::optional<std::string> address_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::shared_ptr<Notifier> make_dbus_notifier(std::optional<std::string> bus_address) {
  return std::make_shared<DbusNotifier>(std::move(bus_address));
}

}  // namespace qzt::platform
