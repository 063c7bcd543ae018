/*
 * Works out where filed documents go and creates or lists the folders there. The Documents folder
 * comes from the environment and the user-dirs.dirs file, the root from the settings or from that
 * folder, and the business, category and month parts are joined below the root. Listing and
 * creating share the same base path, so they agree on where a category lives. Only
 * ensure_category_folders changes the disk; the other functions compute paths or look.
 */
#include "filing/folders.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "files.h"
#include "filing/names.h"
#include "text/unicode.h"

namespace qzt {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* value) {
  // An empty variable fails the same test as a relative one, since its first character is the
  // terminating zero.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// XDG_DOCUMENTS_DIR of a user-dirs.dirs text: lines of the form
// XDG_DOCUMENTS_DIR="$HOME/Documents" or ="/absolute/path", backslash
// escaping the next character; the last such line holds.
std::optional<std::filesystem::path> documents_entry(
    std::string_view text, const std::optional<std::filesystem::path>& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The text moves on before any check can `continue`; otherwise a line that is skipped would be
    // read again forever. A last line without a newline leaves the text empty, which ends the
    // loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto skip_blanks = [&] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with("XDG_DOCUMENTS_DIR")) continue;
    line.remove_prefix(std::string_view("XDG_DOCUMENTS_DIR").size());
    skip_blanks();
    // Requiring "=" here rejects longer variable names that merely begin with XDG_DOCUMENTS_DIR.
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    bool relative = false;
    if (line.starts_with("$HOME")) {
      line.remove_prefix(5);
      // "$HOME" must end the value or be followed by a slash, so "$HOMEWORK/x" is not taken for a
      // path under the home folder.
      if (!line.empty() && line.front() != '/' && line.front() != '"') continue;
      relative = true;
    } else if (!line.starts_with('/')) {
      continue;
    }
    std::string value;
    for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
      // Stepping over the backslash adds the next character unexamined, so an escaped quote joins
      // the value instead of ending it. A backslash at the very end of the line is kept as it is.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // Leading slashes must go before the join, because joining an absolute path would discard the
    // home folder. "$HOME/Docs/" leaves "/Docs/", then "/Docs", then "Docs", and gives home/Docs;
    // a bare "$HOME/" gives the home folder itself. Without a home the line is skipped and an
    // earlier match stays.
    if (relative) {
      if (!home) continue;
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      found = value.empty() ? *home : *home / value;
    } else {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so a link to a folder counts; a failure of any kind, such as a missing
  // path or a denied lookup, reads as no folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Root and, when there is one, the business folder.
std::filesystem::path business_base(const std::filesystem::path& root,
                                    const FilingSettings& settings,
                                    const std::optional<std::string>& business_name) {
  std::filesystem::path path = root;
  if (settings.group_by_business && business_name) {
    if (std::string folder = sanitize_file_name(*business_name); !folder.empty()) path /= folder;
  }
  return path;
}

}  // namespace

std::filesystem::path documents_dir_from(const char* home_value, const char* config_home_value,
                                         const std::filesystem::path& data_dir) {
  const auto home = absolute_variable(home_value);
  auto config = absolute_variable(config_home_value);
  // A relative XDG_CONFIG_HOME also ends up here. With a config folder but no home, the file is
  // still read, but just its absolute entries can be used.
  if (!config && home) config = *home / ".config";
  if (config) {
    if (auto text = read_regular_file(*config / "user-dirs.dirs")) {
      if (auto documents = documents_entry(*text, home)) return *documents;
    }
  }
  if (home) return *home / "Documents";
  return data_dir / "Documents";
}

std::filesystem::path documents_dir(const std::filesystem::path& data_dir) {
  // getenv gives null for an unset variable, which absolute_variable accepts.
  return documents_dir_from(std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"), data_dir);
}

std::filesystem::path default_root(const std::filesystem::path& documents) {
  return documents / kDefaultRootName;
}

std::filesystem::path resolve_root(const FilingSettings& settings,
                                   const std::filesystem::path& documents) {
  if (settings.root_dir) {
    std::string_view trimmed = trim_white_space(*settings.root_dir);
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  return default_root(documents);
}

std::optional<std::string> month_of(std::string_view saved_at) {
  // The length is tested first so that index 4 exists. "2024-05-17T08:00:00Z" gives "2024-05"; the
  // digits themselves are not checked.
  if (saved_at.size() < 7 || saved_at[4] != '-') return std::nullopt;
  std::string_view month = saved_at.substr(0, 7);
  if (!is_valid_utf8(month)) return std::nullopt;  // a character cut in two
  return std::string(month);
}

std::filesystem::path category_folder(const std::filesystem::path& root,
                                      const FilingSettings& settings,
                                      const std::optional<std::string>& business_name,
                                      DocCategory category,
                                      const std::optional<std::string>& month) {
  std::filesystem::path path =
      business_base(root, settings, business_name) / category_folder_name(settings, category);
  if (settings.group_by_month && month) {
    if (std::string folder = sanitize_file_name(*month); !folder.empty()) path /= folder;
  }
  return path;
}

std::vector<FolderEntry> list_category_folders(const std::filesystem::path& root,
                                               const FilingSettings& settings,
                                               const std::optional<std::string>& business_name,
                                               const std::optional<std::string>&) {
  const std::filesystem::path base = business_base(root, settings, business_name);
  std::vector<FolderEntry> entries;
  entries.reserve(kDocCategories.size());
  for (DocCategory category : kDocCategories) {
    std::string name = category_folder_name(settings, category);
    // Built before the next statement moves `name` away. The entry gets display text, which may
    // differ from the real bytes, so existence is tested on this path.
    const std::filesystem::path path = base / name;
    entries.push_back(FolderEntry{std::string(category_key(category)), std::move(name),
                                  std::string(category_default_folder(category)),
                                  std::string(category_description(category)), display_text(path),
                                  is_folder(path)});
  }
  return entries;
}

std::expected<std::vector<FolderEntry>, std::string> ensure_category_folders(
    const std::filesystem::path& root, const FilingSettings& settings,
    const std::optional<std::string>& business_name, const std::optional<std::string>& month) {
  auto create = [](const std::filesystem::path& folder) -> std::optional<std::string> {
    if (auto made = create_folders(folder); !made) {
      return fmt::format("Couldn't create {}: {}", display_text(folder),
                         os_error_text(made.error()));
    }
    return std::nullopt;
  };
  // Making the root on its own lets a failure there name the root rather than the first category's
  // folder. A business folder needs no step of its own, as create_folders makes missing parents.
  if (auto failed = create(root)) return std::unexpected(std::move(*failed));
  for (DocCategory category : kDocCategories) {
    if (auto failed = create(category_folder(root, settings, business_name, category, month))) {
      return std::unexpected(std::move(*failed));
    }
  }
  // Listed after creation, so `exists` reflects what is on the disk now. Calling this again is
  // harmless, since folders already there are no failure.
  return list_category_folders(root, settings, business_name, month);
}

}  // namespace qzt
