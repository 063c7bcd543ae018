/*
 * Fills the gaps in the plug-ins' settings, guards the pending update with a mutex and passes page
 * calls on, the permission check before the lookup.
 */
#include "app/plugins/plugin_host.h"

#include <algorithm>
#include <utility>

#include "app/app.h"
#include "app/plugins/permissions.h"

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
  // A copy made under the lock, so the caller's update stays whole while another thread sets a new
  // one.
  return pending_;
}

bool PluginHost::invoke(App& app, const platform::Call& call, platform::Reply& reply) {
  const auto& allowed = window_permissions(call.window);
  if (std::find(allowed.begin(), allowed.end(), call.command) == allowed.end()) {
    reply.reject(not_allowed_text(call.command, call.window));
    return true;
  }
  const CommandRow* row = app.plugin_commands().find(call.command);
  // False leaves the reply unanswered for the caller; a refusal above has answered it and returns
  // true.
  if (row == nullptr) return false;
  row->entry.run(app, *row, call, reply);
  return true;
}

// The cast to a reference throws std::bad_cast when the App holds another kind of gate.
PluginHost& host_of(App& app) { return dynamic_cast<PluginHost&>(app.plugins()); }

}  // namespace qzt::plugins
