// The seam to the desktop's notifications (the freedesktop notification
// service on the session bus).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace qzt::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // True when a notification service runs or can be started.
  virtual bool available() = 0;
  // Shows one notification; the reason when none can be shown.
  virtual std::expected<void, std::string> notify(const std::string& app_name,
                                                  const std::string& title,
                                                  const std::string& body) = 0;
};

// org.freedesktop.Notifications through GDBus, on the session bus or the bus
// at `bus_address`. The bus is first reached on the first call.
std::shared_ptr<Notifier> make_dbus_notifier(std::optional<std::string> bus_address = {});

}  // namespace qzt::platform
