#include "app/plugins/plugin_host.h"

#include <utility>

namespace qzt::plugins {

PluginHost::PluginHost(PluginSettings settings) : settings_(std::move(settings)) {
  if (!settings_.notifier) settings_.notifier = platform::make_dbus_notifier();
  if (settings_.updater.program.empty()) settings_.updater.program = settings_.program;
}

void PluginHost::set_pending_update(std::optional<PendingUpdate> update) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(update);
}

std::optional<PendingUpdate> PluginHost::pending_update() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

}  // namespace qzt::plugins
