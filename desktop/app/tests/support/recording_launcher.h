// A launcher for tests: it records each call and starts nothing; each
// operation can be made to fail with a message.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/launcher.h"

namespace qzt::platform {

class RecordingLauncher final : public Launcher {
 public:
  struct Launch {
    enum class Kind { Uri, Open, Reveal };
    Kind kind;
    std::filesystem::path path;  // Open and Reveal
    std::string uri = {};        // Uri
    bool operator==(const Launch&) const = default;
  };

  LaunchResult open_uri(const std::string& uri) override;
  LaunchResult open(const std::filesystem::path& path) override;
  LaunchResult reveal(const std::filesystem::path& file) override;

  // With a message, that operation fails (after being recorded) until reset.
  void fail_open_uri(std::optional<std::string> message);
  void fail_open(std::optional<std::string> message);
  void fail_reveal(std::optional<std::string> message);

  std::vector<Launch> launches() const;
  // The URIs of the Uri launches, in order.
  std::vector<std::string> opened_uris() const;

 private:
  LaunchResult record(Launch launch, const std::optional<std::string>& failure);

  mutable std::mutex mutex_;
  std::vector<Launch> launches_;
  std::optional<std::string> fail_open_uri_, fail_open_, fail_reveal_;
};

}  // namespace qzt::platform
