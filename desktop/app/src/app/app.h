// The application handle: the shell, the one application state, the
// credential store, the desktop launcher, the print queues, the registered
// commands, the shell's plug-ins (behind plugin_gate.h) and the runtime.
// Command handlers, their jobs and the background threads reach the state
// and the shell through it. It lives for the whole process; when it goes (in
// tests), its background threads stop first, then the runtime.
//
// The host knows no handler: whoever builds the App registers the command
// table, the plug-ins' commands and the session's step on it
// (register_commands in commands.h) before the shell dispatches to it, so
// the handlers' includes lead to the host and never back.
#pragma once

#include <filesystem>
#include <memory>

#include "app/background.h"
#include "app/command_set.h"
#include "app/platform/keyring.h"
#include "app/platform/launcher.h"
#include "app/platform/shell.h"
#include "app/plugin_gate.h"
#include "app/runtime.h"
#include "app/state.h"
#include "print/queues.h"

namespace qzt {

class App {
 public:
  // Starts with no command registered. The keyring holds the users'
  // tokens and store keys (the program gives the Secret Service); the
  // launcher opens filed documents and what the shell plug-in opens (the
  // program gives the desktop's); the print queues reach the print system
  // (the program gives the print server's). Each of them must be given: a
  // missing one is a programming error that ends the process with a line
  // naming it. The plug-ins are the builder's to give (start-up gives the
  // program's, plugins/plugin_host.h); an App given none takes no plug-in
  // call.
  App(platform::Shell& shell, std::filesystem::path data_dir,
      std::shared_ptr<platform::Keyring> keyring, std::shared_ptr<platform::Launcher> launcher,
      std::shared_ptr<PrintQueues> print_queues, Runtime::Options runtime = {},
      std::unique_ptr<PluginGate> plugins = nullptr);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  platform::Shell& shell() const { return shell_; }
  AppState& state() { return state_; }
  platform::Keyring& keyring() const { return *keyring_; }
  platform::Launcher& launcher() const { return *launcher_; }
  PrintQueues& print_queues() const { return *print_queues_; }
  Runtime& runtime() { return runtime_; }
  CommandSet& commands() { return commands_; }
  CommandSet& plugin_commands() { return plugin_commands_; }
  PluginGate& plugins() { return *plugins_; }
  BackgroundThreads& background() { return background_; }

 private:
  platform::Shell& shell_;
  AppState state_;
  std::shared_ptr<platform::Keyring> keyring_;
  std::shared_ptr<platform::Launcher> launcher_;
  std::shared_ptr<PrintQueues> print_queues_;
  CommandSet commands_;
  CommandSet plugin_commands_;  // "plugin:..." (plugins/plugin_table.h)
  std::unique_ptr<PluginGate> plugins_;
  Runtime runtime_;               // stopped before the state and the rows go
  BackgroundThreads background_;  // last: stopped first
};

}  // namespace qzt
