// A notifier for tests: it records the notifications and can be made
// unavailable.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/notifier.h"

namespace qzt::platform {

class RecordingNotifier final : public Notifier {
 public:
  bool available() override;
  std::expected<void, std::string> notify(const std::string& app_name, const std::string& title,
                                          const std::string& body) override;
  void set_available(bool available);
  std::vector<std::pair<std::string, std::string>> shown() const;  // title, body

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace qzt::platform
