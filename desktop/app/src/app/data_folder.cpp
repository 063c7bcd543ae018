/*
 * Asks the platform layer to make the folder owner-only, then judges the folder by a fresh look at
 * its privacy, so a failed chmod alone doesn't decide the verdict.
 */
#include "app/data_folder.h"

#include <fmt/format.h>

#include "app/platform/shell.h"
#include "files.h"
#include "log.h"

namespace qzt {

std::expected<std::optional<std::string>, std::string> prepare_data_folder(
    const std::filesystem::path& dir) {
  auto made = platform::make_data_folder(dir);
  // Two levels of failure: the outer error means there is no folder to use, while a value inside
  // it is a chmod error to log and pass over.
  if (!made) return std::unexpected(made.error());
  if (*made) {
    logger()->warn("couldn't make the data folder {} owner-only: {}", dir.string(),
                   os_error_text(**made));
  }
  auto privacy = folder_privacy(dir);
  if (!privacy) {
    return std::unexpected(fmt::format("The data folder {} can't be made: {}", dir.string(),
                                       os_error_text(privacy.error())));
  }
  switch (*privacy) {
    case FolderPrivacy::Private:
      return std::nullopt;
    case FolderPrivacy::OwnedByAnotherUser:
      return fmt::format("The data folder {} is not private: another user owns it", dir.string());
    case FolderPrivacy::OthersMayWrite:
      return fmt::format("The data folder {} is not private: others may write in it", dir.string());
  }
  return std::nullopt;
}

}  // namespace qzt
