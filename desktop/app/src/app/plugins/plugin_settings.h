// The shell's plug-ins' settings: fixed when the program is built (the
// build's limits, hosts and update key), completed by start-up with the
// running program's path and arguments, or given by a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/notifier.h"

namespace qzt::plugins {

struct UpdaterSettings {
  std::string endpoint;    // the manifest is kUpdateManifestPath under it
  std::string public_key;  // base64 of the two-line minisign public-key file
  std::uint64_t max_bytes = 0;
  std::string target;             // the manifest's platform key, "linux-x86_64"
  std::string current_version;    // only a newer version is offered
  std::filesystem::path program;  // the file an update replaces; empty: the program's own
  uid_t user = 0;                 // the running user, who must own it
};

struct PluginSettings {
  std::filesystem::path program;         // the program's file, from /proc/self/exe at start-up
  std::vector<std::string> arguments;    // its arguments, argv[0] first, for a restart
  std::vector<std::string> https_hosts;  // the interface's HTTPS requests: these and sub-domains
  std::uint64_t http_max_body = 0;
  std::chrono::milliseconds http_connect{8000};
  std::chrono::milliseconds http_whole{30000};
  std::uint64_t fs_max_read = 0;
  UpdaterSettings updater;
  // The XDG autostart folder; none: $XDG_CONFIG_HOME/autostart (else
  // ~/.config/autostart), looked up at each call.
  std::optional<std::filesystem::path> autostart_dir;
  std::shared_ptr<platform::Notifier> notifier;  // none: the session bus
};

// The build's settings with the running program's path and user; the
// program and its arguments stay empty.
PluginSettings default_plugin_settings();

// The program's file as /proc/self/exe names it now; empty when it cannot
// be read.
std::filesystem::path running_program();

}  // namespace qzt::plugins
