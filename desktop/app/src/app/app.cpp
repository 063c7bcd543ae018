#include "app/app.h"

#include "app/commands.h"

namespace qzt {

App::App(platform::Shell& shell, std::filesystem::path data_dir,
         std::shared_ptr<platform::Keyring> keyring, std::shared_ptr<platform::Launcher> launcher,
         std::shared_ptr<PrintQueues> print_queues, Runtime::Options runtime,
         plugins::PluginSettings plugin_settings)
    : shell_(shell),
      state_(std::move(data_dir)),
      keyring_(keyring ? std::move(keyring) : std::make_shared<platform::MemoryKeyring>()),
      launcher_(launcher ? std::move(launcher) : std::make_shared<platform::RecordingLauncher>()),
      print_queues_(print_queues ? std::move(print_queues)
                                 : std::make_shared<RecordingPrintQueues>()),
      plugins_(std::move(plugin_settings)),
      runtime_(runtime) {
  commands_.add_all(command_table());
}

App::App(platform::Shell& shell, std::filesystem::path data_dir,
         std::shared_ptr<platform::Keyring> keyring, std::shared_ptr<platform::Launcher> launcher,
         Runtime::Options runtime, plugins::PluginSettings plugin_settings)
    : App(shell, std::move(data_dir), std::move(keyring), std::move(launcher), nullptr, runtime,
          std::move(plugin_settings)) {}

App::App(platform::Shell& shell, std::filesystem::path data_dir,
         std::shared_ptr<platform::Keyring> keyring, Runtime::Options runtime)
    : App(shell, std::move(data_dir), std::move(keyring), nullptr, runtime) {}

App::App(platform::Shell& shell, std::filesystem::path data_dir, Runtime::Options runtime)
    : App(shell, std::move(data_dir), nullptr, nullptr, runtime) {}

}  // namespace qzt
