// Opening filed documents and their folders, only inside the application's
// own locations: the filing root, the default root, the data folder (which
// holds the live SQL backups), and the files and folders of recent saves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"

namespace qzt {

class App;

inline constexpr char kOutsideLocationsText[] =
    "That folder is outside QZT Desktop's configured locations.";

// Where the path leads when it may be opened: its resolved form (absolute,
// links resolved as far as it exists) when that lies in one of the three
// bases (each resolved likewise, compared whole component by component), or
// when the path itself names the path or folder of a recent save. None for
// any other path, and for any path with a ".." component. Takes the store's
// lock itself (settings and recent saves).
std::optional<std::filesystem::path> filing_path_target(App& app, std::string_view path);

// Whether filing_path_target has a target for the path.
bool is_filing_path(App& app, std::string_view path);

// `filing_open_path`: the path trimmed and checked (kOutsideLocationsText);
// a missing path without an extension is created as a folder (and checked
// again); then a file is revealed in its folder when `reveal` is true, and
// anything else is opened. The resolved path is what is created and opened,
// never the raw text. Answers null, or "Couldn't create {}: {}",
// "Couldn't reveal file: {}" or "Couldn't open {}: {}" with the system's or
// the desktop's reason.
Answer filing_open_path(Job& job, std::string path, std::optional<bool> reveal);

}  // namespace qzt
