/*
 * Gathers the build's constants into the plug-ins' settings and reads the running program's path
 * from /proc.
 */
#include "app/plugins/plugin_settings.h"

#include <unistd.h>

#include <system_error>

#include "api/client.h"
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
  // Linux adds " (deleted)" to this link once the file is unlinked or replaced, so the path must
  // be read before an update is installed.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace qzt::plugins
