#include <gio/gio.h>

#include "app/platform/uri_opener.h"

namespace qzt::platform {

namespace {

class GioUriOpener final : public UriOpener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override {
    GError* error = nullptr;
    // The handler gets the URI as one argument of its Exec line; no shell
    // reads it.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The message belongs to the GError, so it is copied before the error is freed.
      std::string reason = error != nullptr ? error->message : "no program opens it";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(std::move(reason));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<UriOpener> make_gio_uri_opener() { return std::make_shared<GioUriOpener>(); }

std::expected<void, std::string> RecordingUriOpener::open(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // A set reason fails every later call until fail() is given nullopt; refused URIs are not
  // recorded.
  if (fail_) return std::unexpected(*fail_);
  opened_.push_back(uri);
  return {};
}

void RecordingUriOpener::fail(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  fail_ = std::move(reason);
}

std::vector<std::string> RecordingUriOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace qzt::platform
