/*
 * Settles page calls through one-shot replies and works out and prepares the application-data
 * folder. Every way of ending a reply, including dropping or overwriting it, goes through
 * answer(), which empties the sink.
 */
#include "app/platform/shell.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "files.h"

namespace qzt::platform {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call this reply still holds is rejected before its sink is overwritten, or its page
    // would never hear back.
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
  // The sink is emptied before it is called, so a second answer, even one made from inside the
  // sink, finds nothing to call.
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

std::expected<std::optional<int>, std::string> make_data_folder(const std::filesystem::path& dir) {
  auto made = create_private_folder(dir);
  if (made) return std::nullopt;
  // The folder may exist although the call failed; stat follows links, so a link to a folder
  // counts too.
  if (struct stat info{}; ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return made.error();
  }
  return std::unexpected(fmt::format("The data folder {} can't be made: {}", dir.string(),
                                     os_error_text(made.error())));
}

}  // namespace qzt::platform
