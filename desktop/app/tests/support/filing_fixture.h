// The application on the headless shell with a private data folder, a
// Documents folder of the test's own (through user-dirs.dirs in the private
// configuration folder that environment.cpp sets) and the recording
// launcher.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/filing/save_document.h"
#include "support/recording_launcher.h"
#include "support/schema_store.h"
#include "support/session_fixture.h"

namespace qzt::testing {

class FilingFixture : public SessionFixture {
 protected:
  FilingFixture() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_NE(config, nullptr) << "environment.cpp sets it";
    std::ofstream(std::filesystem::path(config) / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << documents().string() << "\"\n";
  }

  std::filesystem::path documents() const { return home_.path() / "Docs"; }
  std::filesystem::path default_root() const { return documents() / "Quorvel"; }

  platform::RecordingLauncher& launcher() { return *launcher_; }

  void sign_in(std::optional<ActiveBusiness> business = test_business()) {
    set_session(state(), schema_session("http://127.0.0.1:1/v1", std::string("token-1"),
                                        std::move(business)));
  }
  void sign_out() { set_session(state(), std::nullopt); }

  // The bytes of a text as the interface sends them: an array of numbers.
  static nlohmann::json bytes_of(std::string_view text) {
    nlohmann::json array = nlohmann::json::array();
    for (unsigned char c : text) array.push_back(c);
    return array;
  }

  platform::HeadlessShell::Answer call_with(std::string_view command, const nlohmann::json& args) {
    return call(command, args.dump());
  }

  // Saves the settings through the command, without creating folders.
  void use_settings(nlohmann::json settings) {
    auto answer = call_with("filing_save_settings",
                            {{"settings", std::move(settings)}, {"createFolders", false}});
    ASSERT_TRUE(answer.ok) << answer.text;
  }

  std::vector<std::string> saved_events() {
    std::vector<std::string> payloads;
    for (const auto& event : shell_.events_named(kFileSavedEvent)) {
      payloads.push_back(event.payload_json);
    }
    return payloads;
  }

  std::vector<std::string> recent_paths() {
    std::vector<std::string> paths;
    for (const auto& entry : recent_saves(state())) paths.push_back(entry.path);
    return paths;
  }

  TempDir home_;
};

}  // namespace qzt::testing
