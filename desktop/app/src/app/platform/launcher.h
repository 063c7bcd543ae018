// The seam to the desktop's default handlers: an address (https:, mailto:,
// tel:, file:) or a file or folder opened in the program the desktop chose
// for it, never through a command line, and a file shown selected in its
// folder. Filing and the shell plug-in both open through it; none of the
// calls waits for the program it starts.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace qzt::platform
