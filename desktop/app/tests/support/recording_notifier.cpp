/*
 * Keeps the title and body of each notification sent while the notifier is set as available, and
 * refuses the others with an error text.
 */
#include "support/recording_notifier.h"

namespace qzt::platform {

bool RecordingNotifier::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

std::expected<void, std::string> RecordingNotifier::notify(const std::string&,
                                                           const std::string& title,
                                                           const std::string& body) {
  std::lock_guard lock(mutex_);
  // Returns before recording, so shown() leaves out refused notifications. Those accepted earlier
  // stay listed after set_available(false).
  if (!available_) return std::unexpected("no notification service is running on the session bus");
  shown_.emplace_back(title, body);
  return {};
}

void RecordingNotifier::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::vector<std::pair<std::string, std::string>> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace qzt::platform
