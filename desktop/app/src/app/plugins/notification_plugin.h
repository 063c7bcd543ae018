// The notification plug-in, through the desktop's notification service:
//   plugin:notification|is_permission_granted  -> true when a service runs or can start
//   plugin:notification|request_permission     -> "granted" or "denied", by the same test
//   plugin:notification|notify {title, body}   -> null, or why none was shown
#pragma once

#include <optional>
#include <string>

#include "app/command.h"

namespace qzt::plugins {

Answer notification_is_permission_granted(Job& job);
Answer notification_request_permission(Job& job);
Answer notification_notify(Job& job, std::string title, std::optional<std::string> body);

}  // namespace qzt::plugins
