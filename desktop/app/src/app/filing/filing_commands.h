// The filing commands of the interface: the status, the settings, the
// folders, and filing the documents the interface holds itself (downloads,
// screenshots, a copy of a printed page). None needs a session: signed out
// they work on "filing.json" (or the defaults) and the default root. The
// only event they cause is "qzt:file-saved", after a document is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "filing/settings.h"

namespace qzt {

// `filing_status`: the FilingStatus now.
Answer filing_status(Job& job);

// `filing_save_settings`: stores the settings whole (a store failure is
// answered and nothing else is done); then, unless `createFolders` is false
// and only when the settings have auto_save on, creates the root and the
// category folders (a failure is answered; the settings stay stored). Answers
// the FilingStatus built afterwards.
Answer filing_save_settings(Job& job, FilingSettings settings, std::optional<bool> create_folders);

// `filing_ensure_folders`: creates the root and the category folders under
// the settings in force, whatever auto_save says; answers the FilingStatus.
Answer filing_ensure_folders(Job& job);

// `filing_save_document`: files the document with save_document (not quiet)
// when `force` is true or the settings have both auto_save and
// save_downloads on, and answers its SavedEntry; otherwise answers null and
// does nothing. Without `defaultExt` the default extension is "bin".
Answer filing_save_document(Job& job, std::vector<uint8_t> bytes, std::string suggested_name,
                            std::optional<std::string> default_ext,
                            std::optional<std::string> activity, std::optional<std::string> route,
                            std::optional<std::string> title, std::optional<bool> force);

// `filing_write_explicit`: writes the bytes to the path the user chose,
// taken as given (not trimmed; empty: "No destination path given."),
// creating its missing folders ("Couldn't create folder: {}") and replacing
// an existing file only once the new content is whole on disk ("Couldn't
// save {path}: {}"; the old file then stays as it was). Records the entry
// like a filed document (recent saves, "qzt:file-saved") and answers it.
Answer filing_write_explicit(Job& job, std::string path, std::vector<uint8_t> bytes,
                             std::optional<std::string> activity);

}  // namespace qzt
