#include "app/platform/shell.h"

#include <cstdlib>

namespace qzt::platform {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(false, std::string(kDroppedText));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) answer(false, std::string(kDroppedText));
}

void Reply::resolve(std::string json_text) { answer(true, std::move(json_text)); }

void Reply::reject(std::string message) { answer(false, std::move(message)); }

void Reply::answer(bool ok, std::string text) {
  Sink sink = std::exchange(sink_, nullptr);
  if (sink) sink(ok, std::move(text));
}

std::string unknown_command_text(std::string_view command) {
  return "unknown command " + std::string(command);
}

std::optional<std::filesystem::path> xdg_app_data_dir(std::string_view app_id) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(app_id);
}

}  // namespace qzt::platform
