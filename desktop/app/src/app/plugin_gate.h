// The host's seam to the shell's plug-ins, which stand above it. Whoever
// builds the App gives it its plug-ins behind this gate (the program's are
// plugins/plugin_host.h) and the App keeps them for its whole life; the
// dispatcher hands the gate every call named as a plug-in command. So the
// host includes nothing of the plug-ins, and they reach what they keep
// through it.
#pragma once

#include <string_view>

#include "app/platform/shell.h"

namespace qzt {

class App;

// A plug-in command is "plugin:" + the plug-in's name + "|" + the command,
// e.g. "plugin:dialog|ask". The program's own commands are lower snake case
// and never hold ":" or "|", so the two never collide.
inline constexpr std::string_view kPluginPrefix = "plugin:";

inline bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

class PluginGate {
 public:
  virtual ~PluginGate() = default;

  // A call named as a plug-in command: answered through `reply`, now or
  // later, or refused there; false (not taken) for a name that no plug-in
  // registered.
  virtual bool invoke(App& app, const platform::Call& call, platform::Reply& reply) = 0;
};

}  // namespace qzt
