// The seam to the desktop's default handlers: an address or a folder opened
// in the program the desktop chose for it (never through a command line).
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qzt::platform {

class UriOpener {
 public:
  virtual ~UriOpener() = default;
  // Hands the URI to its default handler; the desktop's reason on failure.
  virtual std::expected<void, std::string> open(const std::string& uri) = 0;
};

// GIO: g_app_info_launch_default_for_uri. Nothing is set up until the
// first call.
std::shared_ptr<UriOpener> make_gio_uri_opener();

// Records what it is asked to open, for tests; can be told to fail.
class RecordingUriOpener final : public UriOpener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override;
  void fail(std::optional<std::string> reason);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> fail_;
};

}  // namespace qzt::platform
