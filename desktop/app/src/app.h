// The application handle: the shell, the one application state, the command
// table and the runtime. Command handlers, their jobs and the background
// threads reach the state and the shell through it. It lives for the whole
// process; when it goes (in tests), the runtime stops first.
#pragma once

#include <filesystem>

#include "dispatcher.h"
#include "platform/shell.h"
#include "runtime.h"
#include "state.h"

namespace qzt {

class App {
 public:
  // Registers every built command of the table.
  App(platform::Shell& shell, std::filesystem::path data_dir, Runtime::Options runtime = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Shell& shell() const { return shell_; }
  AppState& state() { return state_; }
  Runtime& runtime() { return runtime_; }
  CommandSet& commands() { return commands_; }

 private:
  platform::Shell& shell_;
  AppState state_;
  CommandSet commands_;
  Runtime runtime_;  // last: stopped before the state and the rows go
};

}  // namespace qzt
