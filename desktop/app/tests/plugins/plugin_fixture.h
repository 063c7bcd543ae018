// The application on the headless shell with its plug-ins: a private data
// folder, a recording launcher and notifier, and the page playing `main`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/plugins/plugin_host.h"
#include "support/headless_shell.h"
#include "support/memory_keyring.h"
#include "support/recording_launcher.h"
#include "support/recording_notifier.h"
#include "support/recording_print_queues.h"
#include "support/temp_dir.h"

namespace qzt::testing {

// Runs the application on a headless shell in which a test plays the page and reads the answers.
// The first call starts the application from settings_, so a test changes the settings before
// that. The launcher, notifier and print queues record what reaches them, for the test to read
// afterwards.
class PluginFixture : public ::testing::Test {
 protected:
  using Answer = platform::HeadlessShell::Answer;

  PluginFixture() {
    data_dir_ = tmp_.path() / "data";
    std::filesystem::create_directories(data_dir_);
  }

  // Makes the application with the settings as the test left them.
  void start() {
    // On a second start the new application is built before the old one is destroyed.
    app_ =
        std::make_unique<App>(shell_, data_dir_, keyring_, launcher_, print_queues_,
                              Runtime::Options{}, std::make_unique<plugins::PluginHost>(settings_));
    register_commands(*app_);
    // The handler looks up app_ at each call, so after another start the calls reach the new
    // application.
    shell_.set_invoke_handler([this](const platform::Call& call, platform::Reply& reply) {
      return invoke_handler(*app_, call, reply);
    });
    shell_.run(nullptr);
  }

  Answer call(std::string_view command, std::string_view args = "{}",
              std::string_view window = "main") {
    if (!app_) start();
    return shell_.invoke(window, command, args);
  }

  // Runs while the fixture's members are being initialised, so it may read only those declared
  // above settings_.
  plugins::PluginSettings base_settings() {
    plugins::PluginSettings s = plugins::default_plugin_settings();
    s.notifier = notifier_;
    s.program = "/opt/qzt/qzt-desktop";
    s.arguments = {"/opt/qzt/qzt-desktop", "--flag"};
    s.autostart_dir = tmp_.path() / "config" / "autostart";
    return s;
  }

  test::TempDir tmp_;
  std::filesystem::path data_dir_;
  std::shared_ptr<platform::MemoryKeyring> keyring_ = std::make_shared<platform::MemoryKeyring>();
  std::shared_ptr<platform::RecordingLauncher> launcher_ =
      std::make_shared<platform::RecordingLauncher>();
  std::shared_ptr<RecordingPrintQueues> print_queues_ = std::make_shared<RecordingPrintQueues>();
  std::shared_ptr<platform::RecordingNotifier> notifier_ =
      std::make_shared<platform::RecordingNotifier>();
  plugins::PluginSettings settings_ = base_settings();
  platform::HeadlessShell shell_;
  // Declared last and so destroyed first, while the shell and the objects it was given still
  // exist.
  std::unique_ptr<App> app_;
};

}  // namespace qzt::testing
