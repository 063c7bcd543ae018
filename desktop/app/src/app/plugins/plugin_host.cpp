#include "app/plugins/plugin_host.h"

#include <unistd.h>

#include <system_error>

#include "api/client.h"
#include "app/plugins/plugin_table.h"
#include "build_config.h"

namespace qzt::plugins {

PluginSettings default_plugin_settings() {
  PluginSettings s;
  s.https_hosts = {build::kApiHost, build::kWebHost};
  s.http_max_body = build::kHttpMaxBodyBytes;
  s.fs_max_read = build::kFsMaxReadBytes;
  s.updater.endpoint = build::kUpdateEndpoint;
  s.updater.public_key = build::kUpdatePublicKey;
  s.updater.max_bytes = build::kUpdateMaxBytes;
  s.updater.target = api::platform_string();
  s.updater.current_version = build::kVersion;
  s.updater.user = ::geteuid();
  return s;
}

std::filesystem::path running_program() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

PluginHost::PluginHost(PluginSettings settings) : settings_(std::move(settings)) {
  if (!settings_.notifier) settings_.notifier = platform::make_dbus_notifier();
  if (settings_.updater.program.empty()) settings_.updater.program = settings_.program;
  for (const Plugin& plugin : plugin_table()) commands_.add_all(plugin.commands);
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
