// Opening a path beneath a folder held open, so that nothing outside it is
// ever reached, however the folders on the way are swapped meanwhile: every
// step is taken from a descriptor, never by a path named again.
//
// Links are followed while they stay beneath the folder: a relative one, and
// an absolute one whose target starts with one of the folder's own names
// (`Beneath::names`), taken from the folder's descriptor. A link that leads
// anywhere else, and a ".." above the folder, are refused. One folder below
// may be fenced off: whatever is reached through it is refused. Nothing more
// than kMaxDepth folders below the folder is reached.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plugins/fd.h"

namespace qzt::plugins {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

inline FileId file_id(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// What the descriptor is for.
enum class Want {
  Any,     // O_PATH: stat only; opens nothing it names (a pipe is not waited on)
  File,    // read-only and not blocking, so a pipe is never waited on
  Folder,  // read-only folder, to be listed
};

struct Beneath {
  int root = -1;                             // the folder, held open by the caller
  std::vector<std::filesystem::path> names;  // the folder's absolute names
  std::optional<FileId> fenced;              // a folder directly in the root
};

// The most folders below the root a path may lead through. The walk holds
// each folder it stands in open, to go back to on "..": 128 is far deeper
// than anything the program keeps, and an eighth of a common limit of 1024
// descriptors, so several walks at once still leave the process the
// descriptors its other threads open meanwhile.
inline constexpr int kMaxDepth = 128;

enum class Refusal {
  None,
  Outside,  // a ".." above the root, or a link that leads out of it
  Fenced,   // the fenced folder, or something reached through it
  TooDeep,  // a folder on the way, or at its end, more than kMaxDepth below the root
};

struct NotOpened {
  Refusal refusal = Refusal::None;  // the path leads out, through the fence, or too deep
  int code = 0;                     // else the system's errno code
};

struct Opened {
  Fd fd;
  std::string path;  // where it was found, relative to the root, without links
};

// `relative` (components separated by "/", "." and ".." as the walk meets
// them) opened for `want`. Paths without a link are opened by the kernel in
// one step (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS |
// RESOLVE_NO_SYMLINKS, the first folder checked against the fence); a path
// with a link on the way, one of more than kMaxDepth components, or a kernel
// without openat2, takes the walk. So a path too deep is refused as
// `TooDeep` whether a link is on the way or not, and anything else that
// fails fails as the walk says, at the same component.
std::expected<Opened, NotOpened> open_beneath(const Beneath& at, std::string_view relative,
                                              Want want);

// The same, one component at a time: each opened from the folder before it
// without following a link (a link's target is read from the link's own
// descriptor and walked in turn, at most 40 of them), ".." taken back to the
// folder held before, and every folder on the way compared with the fence.
// It holds one descriptor for each folder it stands in, and refuses a folder
// that would be the (kMaxDepth + 1)-th below the root (`TooDeep`) before it
// holds it; folders left by ".." or by an absolute link no longer count.
std::expected<Opened, NotOpened> open_beneath_walk(const Beneath& at, std::string_view relative,
                                                   Want want);

}  // namespace qzt::plugins
