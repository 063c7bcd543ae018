// A model of what a power cut keeps, at the C library's boundary. While a
// Recording lives, this program records the calls that change files and
// names (creates, writes, links, renames, removals, new folders) and the
// syncs. After a power cut a new or moved name is there only when its folder
// was synced after it came, and a file's content is whole only when the file
// was synced after its last write. The queries answer an empty text when the
// path would come back as asked, else what a power cut now would lose.
#pragma once

#include <filesystem>
#include <string>

namespace qzt::test::disk {

class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

// A power cut now finds the file (or folder) under `path` with its whole
// content, and every folder above it that was made while recording.
std::string whole_after_power_cut(const std::filesystem::path& path);

// A power cut now finds no `path`: it was removed (or moved away) and its
// folder synced since.
std::string gone_after_power_cut(const std::filesystem::path& path);

// From the moment it took the name `path`, the file there was whole on the
// disk and was not written again: neither a reader nor a power cut could
// find part of it under that name.
std::string whole_whenever_named(const std::filesystem::path& path);

// While recording, the first sync of `folder` itself (folder true) or of a
// file in it (folder false) fails with `code`, once.
void fail_next_sync(const std::filesystem::path& folder, bool folder_itself, int code);

// While recording, a move that must not replace (renameat2 with
// RENAME_NOREPLACE) fails with EINVAL, and a hard link with EPERM, as on a
// file system that cannot do them.
void refuse_moves_without_replacing(bool refuse);
void refuse_links(bool refuse);

}  // namespace qzt::test::disk
