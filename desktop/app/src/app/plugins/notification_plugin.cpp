/*
 * Answers the notification commands from the host's notifier; both permission commands only report
 * whether it is available, one as true or false, the other as a word.
 */
#include "app/plugins/notification_plugin.h"

#include "app/app.h"
#include "app/plugins/plugin_host.h"
#include "build_config.h"

namespace qzt::plugins {

Answer notification_is_permission_granted(Job& job) {
  return json::write(host_of(job.app()).notifier().available());
}

Answer notification_request_permission(Job& job) {
  return json::write(std::string(host_of(job.app()).notifier().available() ? "granted" : "denied"));
}

Answer notification_notify(Job& job, std::string title, std::optional<std::string> body) {
  // A missing body is shown as an empty one.
  auto shown = host_of(job.app()).notifier().notify(build::kProductName, title, body.value_or(""));
  if (!shown) return failure("Couldn't show the notification: " + shown.error());
  return null_answer();
}

}  // namespace qzt::plugins
