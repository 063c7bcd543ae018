// The file-system plug-in, read-only, confined to the data folder without
// the web view's own folder (data_scope.h):
//   plugin:fs|read_file       {path} -> the bytes as base64
//   plugin:fs|read_text_file  {path} -> the text (bad UTF-8 as U+FFFD)
//   plugin:fs|read_dir        {path} -> [{name, is_dir, is_file, is_symlink}], by name
//   plugin:fs|exists          {path} -> true or false
//   plugin:fs|stat            {path} -> {is_file, is_dir, size, modified_at, readonly}
// Only plain files are read (a pipe is never waited on), up to the size cap.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/command.h"
#include "json/json.h"

namespace qzt::plugins {

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_file = false;
  bool is_symlink = false;
};

constexpr auto json_record(json::of<DirEntry>) {
  return json::record(
      "DirEntry", json::field("name", &DirEntry::name), json::field("is_dir", &DirEntry::is_dir),
      json::field("is_file", &DirEntry::is_file), json::field("is_symlink", &DirEntry::is_symlink));
}

struct FileInfo {
  bool is_file = false;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string modified_at;  // RFC 3339, UTC
  bool readonly = false;    // no write permission bit
};

constexpr auto json_record(json::of<FileInfo>) {
  return json::record("FileInfo", json::field("is_file", &FileInfo::is_file),
                      json::field("is_dir", &FileInfo::is_dir),
                      json::field("size", &FileInfo::size),
                      json::field("modified_at", &FileInfo::modified_at),
                      json::field("readonly", &FileInfo::readonly));
}

// The bytes of a plain file in the data folder, at most `cap` of them.
std::expected<std::string, std::string> read_data_file(std::string_view path,
                                                       const std::filesystem::path& data_dir,
                                                       std::uint64_t cap);

Answer fs_read_file(Job& job, std::string path);
Answer fs_read_text_file(Job& job, std::string path);
Answer fs_read_dir(Job& job, std::string path);
Answer fs_exists(Job& job, std::string path);
Answer fs_stat(Job& job, std::string path);

}  // namespace qzt::plugins
