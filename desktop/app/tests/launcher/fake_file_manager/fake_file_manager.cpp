// A stand-in file manager on the session bus for the launcher tests: owns
// org.freedesktop.FileManager1 and records each ShowItems call in a file,
// one line "ShowItems <startup id>" followed by one line "uri <uri>" per
// item. Usage: qzt-fake-file-manager RECORD READY [answer|fail|hang]
// Once the name is owned it writes its pid to READY; it ends on SIGTERM or
// when it loses the bus.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Serves one D-Bus object from a GLib main loop. The callbacks share the Service that main keeps
// on its stack, so it must outlive the loop. GDBus reports the connection first, when on_bus
// registers the object, and the name afterwards, when on_name writes the ready file; whoever waits
// for that file finds the object in place. on_call records a request before it deals with the
// reply.
constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

struct Service {
  std::string record;
  std::string ready;
  std::string mode;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
};

void append(const std::string& path, const std::string& text) {
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    return;
  }
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  // "as" yields an iterator that has to be freed, while "&s" lends a pointer into the parameters,
  // which must not be.
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  std::string text = std::string("ShowItems ") + startup + "\n";
  const gchar* uri = nullptr;
  while (g_variant_iter_loop(uris, "&s", &uri)) text += std::string("uri ") + uri + "\n";
  g_variant_iter_free(uris);
  // Written before any reply, so a test can read the record as soon as reveal returns.
  append(service->record, text);
  if (service->mode == "hang") {
    // The extra reference keeps the invocation alive without a reply, so the caller waits until
    // its own time limit.
    g_object_ref(invocation);  // never answered
  } else if (service->mode == "fail") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "cannot show these items");
  } else {
    // A null result stands for an empty one, which fits a method without out arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* service = static_cast<Service*>(data);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                    service->node->interfaces[0], &vtable, service, nullptr,
                                    nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer data) {
  auto* service = static_cast<Service*>(data);
  // The pid is written under another name and then moved into place, so a test that polls for the
  // ready file can't read it half written.
  const std::string temp = service->ready + ".tmp";
  append(temp, std::to_string(::getpid()) + "\n");
  std::rename(temp.c_str(), service->ready.c_str());
}

// GDBus also calls this when it can't connect to the bus at all, so the process ends instead of
// idling.
void on_lost(GDBusConnection*, const gchar*, gpointer data) {
  g_main_loop_quit(static_cast<Service*>(data)->loop);
}

gboolean on_term(gpointer data) {
  g_main_loop_quit(static_cast<Service*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RECORD READY [answer|fail|hang]\n", argv[0]);
    return 2;
  }
  Service service{argv[1], argv[2], argc > 3 ? argv[3] : "answer"};
  service.loop = g_main_loop_new(nullptr, FALSE);
  service.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // GLib runs on_term from the main loop, not inside the signal handler, so it may call GLib
  // freely.
  g_unix_signal_add(SIGTERM, on_term, &service);
  guint owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1",
                     G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost, &service, nullptr);
  g_main_loop_run(service.loop);
  g_bus_unown_name(owner);
  g_dbus_node_info_unref(service.node);
  g_main_loop_unref(service.loop);
  return 0;
}
