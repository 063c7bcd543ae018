// The seam to the desktop's default handlers: an address (https:, mailto:,
// tel:, file:) or a file or folder opened in the program the desktop chose
// for it, never through a command line, and a file shown selected in its
// folder. Filing and the shell plug-in both open through it; none of the
// calls waits for the program it starts.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qzt::platform {

// Failures carry the desktop's own description (GIO's message).
using LaunchResult = std::expected<void, std::string>;

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Hands the URI to its default handler as it stands; the caller has
  // checked what may be opened.
  virtual LaunchResult open_uri(const std::string& uri) = 0;
  // Opens the file or folder with the desktop's default program for it; a
  // path with nothing there, or of a kind nothing handles, fails.
  virtual LaunchResult open(const std::filesystem::path& path) = 0;
  // Shows the file selected in a file manager's window of its folder; where
  // no file manager offers that (or it fails), opens the folder instead.
  virtual LaunchResult reveal(const std::filesystem::path& file) = 0;
};

// GIO's default handler for the URI (for a path, its file:// URI);
// revealing calls ShowItems of org.freedesktop.FileManager1 on the session
// bus when that name has an owner or can be started, with a time-out of a
// few seconds.
// The programs GIO starts are reaped, never waited for. Nothing of GLib is
// touched before the first call.
std::unique_ptr<Launcher> make_desktop_launcher();

// Records each call and starts nothing, for tests; each operation can be
// made to fail with a message.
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
