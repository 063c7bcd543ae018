// The record of one filed document. It travels unchanged through the
// recent-saves list, command answers, the print window's job and the event
// "qzt:file-saved".
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace qzt
