/*
 * Keeps one id across starts by reusing the stored text while it passes a check of length and
 * characters, and otherwise makes a new UUID and tries to store it.
 */
#include "install_id.h"

#include <optional>
#include <string_view>

#include "files.h"
#include "text/unicode.h"
#include "uuid.h"

namespace qzt {
namespace {

bool valid_install_id(std::string_view id) {
  // The shortest id accepted has 8 characters.
  if (id.size() <= 7) return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string load_install_id(const std::filesystem::path& data_dir) {
  std::filesystem::path file = data_dir / "install-id";
  if (std::optional<std::string> content = read_regular_file(file)) {
    // Trimmed first, because the check refuses white space.
    std::string_view id = trim_white_space(*content);
    if (valid_install_id(id)) return std::string(id);
  }
  std::string id = new_uuid_v4();
  // A failure of either is ignored: the next start makes another id.
  (void)create_private_folder(data_dir);
  (void)write_private_file(file, id);
  return id;
}

}  // namespace qzt
