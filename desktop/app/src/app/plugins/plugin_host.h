// What the shell's plug-ins hold for the life of the application, and the
// gate through which the App hands them the page's calls (plugin_gate.h):
// their settings (plugin_settings.h), the desktop seams they use, the update
// found by the last check and whether a restart was asked for. Their page
// commands are registered with the application (App::plugin_commands); the
// gate runs those the calling window may call (permissions.h).
//
// Nothing here reaches the desktop when it is made: the session bus, GIO and
// libsodium are first used when the page calls a plug-in.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/notifier.h"
#include "app/platform/shell.h"
#include "app/plugin_gate.h"
#include "app/plugins/plugin_settings.h"

namespace qzt::plugins {

// An update that a check found, kept for the download.
struct PendingUpdate {
  std::string version;
  std::string url;
  std::string signature;
};

class PluginHost final : public PluginGate {
 public:
  explicit PluginHost(PluginSettings settings);
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const PluginSettings& settings() const { return settings_; }
  platform::Notifier& notifier() const { return *settings_.notifier; }

  void set_pending_update(std::optional<PendingUpdate> update);
  std::optional<PendingUpdate> pending_update() const;

  // Set by the process plug-in; `run` then starts the program again once
  // the event loop has ended.
  void request_restart() { restart_.store(true); }
  bool restart_requested() const { return restart_.load(); }

  // Refuses what the calling window may not call, else hands the call to the
  // command. False for a permitted name that no plug-in registered.
  bool invoke(App& app, const platform::Call& call, platform::Reply& reply) override;

 private:
  PluginSettings settings_;
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
  std::atomic<bool> restart_{false};
};

// The plug-ins of an App built with the program's (every plug-in command
// runs through them, so a command's App has them).
PluginHost& host_of(App& app);

}  // namespace qzt::plugins
