// Writing a filed document into its category folder under a name of its
// own: an existing file (or a link of that name, even a dangling one) is
// never replaced or followed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "filing/settings.h"
#include "saved_entry.h"

namespace qzt {

// The document handed to save_document_file.
struct FilingRequest {
  std::string_view bytes;               // written unchanged
  std::string suggested_name;           // may be empty; a folder part in it is ignored
  std::string default_ext;              // used when the suggested name has no usable extension
  std::string saved_at;                 // now_rfc3339 of the save
  std::optional<std::string> activity;  // an explicit category key
  std::optional<std::string> route;     // the interface route it came from
  std::optional<std::string> title;
  std::optional<std::string> business_name;  // the active business, when there is one
};

// Classifies the document, creates its folder (category_folder with the
// month of `saved_at`) and files it as build_file_name's name, or the first
// free of "stem-2.ext" ... "stem-9999.ext", then "stem-<ms since 1970>.ext"
// (the number goes before the last dot). The bytes go to a temporary file in
// the folder, which is synced and then moved to the name without replacing
// anything there (move_without_replacing), so two saves at once never share
// a file and no reader finds part of a document under its name; the folder
// is synced before the answer, so an answered document outlives a power cut.
// First the temporary files that ended filings left in the folder are
// removed (temp_file_sweeps: unchanged for kLeftoverTempAge), at the first
// filing into the folder in this run, so that the cost of a filing does not
// grow with its folder.
// (On a file system that can neither move without replacing nor link, the
// name is created exclusively, written and synced.) Fails with
// "Couldn't create folder {folder}: {system error}" (nothing written) or
// "Couldn't save {path}: {system error}" (the path tried last; nothing this
// call wrote stays, the folders do), also when the last name is taken too.
std::expected<SavedEntry, std::string> save_document_file(const std::filesystem::path& root,
                                                          const FilingSettings& settings,
                                                          const FilingRequest& request);

}  // namespace qzt
