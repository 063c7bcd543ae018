// The filing tree: the user's Documents folder, the filing root, the folder
// of each category (optionally under a business folder, with a month folder
// below it), and creating and listing the twelve category folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filing/category.h"
#include "filing/settings.h"
#include "json/json.h"

namespace qzt {

// One category's folder as the filing status lists it.
struct FolderEntry {
  std::string key;           // the category key
  std::string folder_name;   // custom or default, as used
  std::string default_name;  // the category's default folder name
  std::string description;
  std::string path;     // root, business folder when there is one, category folder
  bool exists = false;  // a folder is there (a link to one counts; a file does not)
  bool operator==(const FolderEntry&) const = default;
};

constexpr auto json_record(json::of<FolderEntry>) {
  using F = FolderEntry;
  return json::record(
      "FolderEntry", json::field("key", &F::key), json::field("folder_name", &F::folder_name),
      json::field("default_name", &F::default_name), json::field("description", &F::description),
      json::field("path", &F::path), json::field("exists", &F::exists));
}

// The name of the default root inside the Documents folder.
inline constexpr char kDefaultRootName[] = "Quorvel";

// The user's Documents folder: XDG_DOCUMENTS_DIR of "user-dirs.dirs" in
// $XDG_CONFIG_HOME (else $HOME/.config), else $HOME/Documents, else the data
// folder's "Documents". Read from the environment and the file at each call;
// nothing is created, and the folder need not exist.
std::filesystem::path documents_dir(const std::filesystem::path& data_dir);

// The same from given values (absent or relative ones count as unset).
std::filesystem::path documents_dir_from(const char* home, const char* config_home,
                                         const std::filesystem::path& data_dir);

// The Documents folder joined with "Quorvel".
std::filesystem::path default_root(const std::filesystem::path& documents);

// The settings' root_dir trimmed, when not blank; else the default root.
std::filesystem::path resolve_root(const FilingSettings& settings,
                                   const std::filesystem::path& documents);

// The year and month "YYYY-MM" of an RFC 3339 time: its first 7 bytes when
// they are whole characters and the fifth is "-"; else none.
std::optional<std::string> month_of(std::string_view saved_at);

// Root, the sanitized business name (when grouped by business, given and not
// empty after sanitizing), the category's folder name, the sanitized month
// (when grouped by month, given and not empty).
std::filesystem::path category_folder(const std::filesystem::path& root,
                                      const FilingSettings& settings,
                                      const std::optional<std::string>& business_name,
                                      DocCategory category,
                                      const std::optional<std::string>& month);

// The twelve entries in category order; the month plays no part. Creates
// nothing.
std::vector<FolderEntry> list_category_folders(const std::filesystem::path& root,
                                               const FilingSettings& settings,
                                               const std::optional<std::string>& business_name,
                                               const std::optional<std::string>& month);

// Creates the root, then each category's folder (with its month folder) in
// category order, and answers the list. The first failure stops with
// "Couldn't create {folder}: {system error}"; folders made before it stay.
std::expected<std::vector<FolderEntry>, std::string> ensure_category_folders(
    const std::filesystem::path& root, const FilingSettings& settings,
    const std::optional<std::string>& business_name, const std::optional<std::string>& month);

}  // namespace qzt
