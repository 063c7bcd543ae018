// Where the previous version (0.37) left its plain SQLite database "qzt.db":
// a folder "qzt-desktop" or "QZT Desktop" under the application-data folder,
// "~/.config" or "~/Library/Application Support".
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qzt {

// The candidate files in the order they are tried: for "qzt-desktop", then
// "QZT Desktop", each of appdata/<folder>/qzt.db (only with an appdata
// folder), home/.config/<folder>/qzt.db and
// home/Library/Application Support/<folder>/qzt.db. At most six.
std::vector<std::filesystem::path> legacy_candidates(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& appdata);

// The first candidate that is an existing regular file, links followed; a
// folder, a broken link or a path that cannot be examined is passed over.
std::optional<std::filesystem::path> first_legacy_candidate(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& appdata);

// The same for this user: home is $HOME, else $USERPROFILE, appdata is
// $APPDATA. With neither home variable set nothing is found.
std::optional<std::filesystem::path> find_legacy_db();

}  // namespace qzt
