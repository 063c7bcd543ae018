#include "fake_notification_service.h"

#include <fstream>
#include <future>

namespace qzt::testing {

namespace {

// GDBus checks incoming calls against this description before on_call sees them, so the argument
// types here must match the format string that unpacks Notify.
constexpr char kIntrospection[] = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

}  // namespace

FakeNotificationService::FakeNotificationService(const std::string& address,
                                                 std::string record_file)
    : record_file_(std::move(record_file)) {
  // The thread uses this promise by reference from the constructor's stack, so the constructor has
  // to wait for it before returning.
  std::promise<void> started;
  auto done = started.get_future();
  thread_ = std::thread([this, address, &started] {
    context_ = g_main_context_new();
    // GDBus delivers an object's calls to the context that is the thread's default at
    // registration, so this has to come before start().
    g_main_context_push_thread_default(context_);
    start(address);
    // Made even when start() failed, so the destructor has a loop to quit in every case.
    loop_ = g_main_loop_new(context_, FALSE);
    started.set_value();
    g_main_loop_run(loop_);
    if (bus_ != nullptr) {
      if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  });
  done.wait();
}

FakeNotificationService::~FakeNotificationService() {
  // Quitting is queued as work for the loop. A direct quit that came before g_main_loop_run would
  // be lost, and join() would then wait forever.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

void FakeNotificationService::start(const std::string& address) {
  // A connection of its own rather than GLib's shared one; the message-bus flag makes it introduce
  // itself to the daemon and receive a unique name. On failure bus_ stays null and ready() is
  // false.
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus_ == nullptr) return;
  // With exit-on-close set, GLib would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &FakeNotificationService::on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a call the bus delivers as soon as
  // the name is owned already finds it.
  object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Without queueing, a name held by someone else gives a result other than 1 at once, and owned_
  // stays false.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    owned_ = result == 1;  // the primary owner
    g_variant_unref(reply);
  }
}

void FakeNotificationService::on_call(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer p) {
  auto* self = static_cast<FakeNotificationService*>(p);
  std::string name = method;
  if (name == "Notify") {
    const char* app = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // The "&s" strings point into parameters and are not copies, so they are copied into n right
    // away. The nulls skip the id, the icon, the actions, the hints and the timeout.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &summary, &body,
                  nullptr, nullptr, nullptr);
    ReceivedNotification n{app, summary, body};
    {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back(n);
    }
    if (!self->record_file_.empty()) {
      // The temporary stream closes at the end of the statement, so the line is in the file before
      // the caller gets its reply.
      std::ofstream(self->record_file_, std::ios::app)
          << n.app_name << '\t' << n.summary << '\t' << n.body << '\n';
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (name == "GetCapabilities") {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "qzt tests", "1", "1.2"));
  } else {
    // Of the described methods only CloseNotification gets here; it returns no values, but the
    // caller still needs a reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::vector<ReceivedNotification> FakeNotificationService::received() const {
  // Returns a copy made under the lock, since on_call may be adding to the list on the service
  // thread.
  std::lock_guard lock(mutex_);
  return received_;
}

int FakeNotificationService::serve_until_bus_closes(const std::string& address,
                                                    const std::string& record_file) {
  FakeNotificationService service(address, record_file);
  // The name was not obtained, so the process the bus started ends with exit code 1 instead of
  // lingering.
  if (!service.ready()) return 1;
  // The bus daemon ends with the test; the connection then closes.
  while (service.bus_ != nullptr && !g_dbus_connection_is_closed(service.bus_)) {
    // Calls are handled on the service's own thread; this one only checks every 50 ms whether the
    // connection has closed.
    g_usleep(50000);
  }
  return 0;
}

}  // namespace qzt::testing
