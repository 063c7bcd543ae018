// A small notification service for tests, on GDBus: it owns
// org.freedesktop.Notifications on a bus and records every Notify call.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzt::testing {

struct ReceivedNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  bool operator==(const ReceivedNotification&) const = default;
};

class FakeNotificationService {
 public:
  // Connects to the bus at `address` and owns the name; when `record_file`
  // is given, each notification is also appended to it as one line
  // "app\tsummary\tbody".
  FakeNotificationService(const std::string& address, std::string record_file = {});
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  bool ready() const { return owned_; }
  std::vector<ReceivedNotification> received() const;

  // Runs the service on the calling thread until its bus goes away (for a
  // service process the bus started).
  static int serve_until_bus_closes(const std::string& address, const std::string& record_file);

 private:
  void start(const std::string& address);
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  std::string record_file_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ReceivedNotification> received_;
};

}  // namespace qzt::testing
