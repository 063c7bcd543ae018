// The record of one filed document. It travels unchanged through the
// recent-saves list, command answers, the print window's job and the event
// "qzt:file-saved".
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace qzt {

struct SavedEntry {
  std::string path;             // the written file, as display text
  std::string folder;           // the folder holding it, as display text
  std::string filename;         // the file's name alone
  std::string activity;         // the document's category key
  std::string activity_folder;  // the category's folder name as used
  uint64_t bytes = 0;           // bytes written
  std::string saved_at;         // when it was written (now_rfc3339)
  bool operator==(const SavedEntry&) const = default;
};

constexpr auto json_record(json::of<SavedEntry>) {
  using S = SavedEntry;
  return json::record("SavedEntry", json::field("path", &S::path),
                      json::field("folder", &S::folder), json::field("filename", &S::filename),
                      json::field("activity", &S::activity),
                      json::field("activity_folder", &S::activity_folder),
                      json::field("bytes", &S::bytes), json::field("saved_at", &S::saved_at));
}

}  // namespace qzt
