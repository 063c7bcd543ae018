// Whole-file reads and writes: the small files the program keeps in its data
// folder (config.json, install-id, the tour files, filing.json) and the
// documents it writes for the user; the texts of system errors and of paths.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qzt {

// The whole content of a plain file; none when it cannot be opened or read,
// or is not a plain file (a pipe is never waited on, a device never read
// without end, a folder never read).
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes every byte to the descriptor; false with errno set when the system
// refuses.
bool write_all(int fd, std::string_view bytes);

// Writes every byte, syncs them to the disk when asked, and closes the
// descriptor (also on failure); the errno code of the first failure.
std::expected<void, int> write_and_close(int fd, std::string_view bytes, bool sync);

// Creates or replaces the file with the bytes, owner-only (0600): the bytes
// go to a new file in the same folder, which is synced and then renamed over
// the path. So a crash or a full disk leaves the old file or the new one,
// never part of either, and a link in the file's place is replaced, never
// written through. A failure answers the errno code and leaves no
// temporary file behind.
std::expected<void, int> write_private_file(const std::filesystem::path& path,
                                            std::string_view bytes);

// The same, for content written as it is made: `fill` is handed the new
// file's descriptor and writes the content to it (with write_all). An errno
// code from `fill` gives up: nothing is replaced, the code is answered.
std::expected<void, int> write_private_file_with(
    const std::filesystem::path& path, const std::function<std::expected<void, int>(int fd)>& fill);

// Replaces the file's whole content so that a failure leaves the old content
// whole: the bytes go to a new temporary file in the same folder, which is
// synced and renamed over the file. A symbolic link at the end of the path is
// followed and its target replaced (the link stays a link). An existing file
// keeps its permission bits; a new one is created with `new_file_mode` (less
// the umask). A folder is refused (EISDIR). Where the user may not make a
// temporary file beside it (a folder they may not write holding a file they
// may), and for targets that are not plain files (a pipe without a reader is
// refused, not waited on), the file is written in place. A failure answers
// the errno code and leaves no temporary file behind. First the temporary
// files that ended writers left in the folder are removed (temp_file_sweeps).
std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t new_file_mode);

// A name of its own for a temporary file: `prefix`, 16 random lower-case hex
// digits, `suffix`.
std::string random_temp_name(std::string_view prefix, std::string_view suffix);

// A new empty file of its own in the folder, ".qzt-<16 hex digits>.tmp",
// created exclusively with `mode` (less the umask): its descriptor and path,
// or the errno code.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
std::expected<TempFile, int> create_temp_file(const std::filesystem::path& folder, mode_t mode);

// Whether the name is one that create_temp_file gives.
bool is_temp_file_name(std::string_view name);

// How long a temporary file must have gone unchanged before it is taken for
// the leftover of a writer that ended before moving it to its name: a writer
// still at work changes its file far more often.
inline constexpr std::chrono::seconds kLeftoverTempAge{60};

// Removes from the folder what writers that were ended (killed, a power cut)
// left there: the plain files, never a link or a folder, whose name
// `is_leftover` accepts and that nobody has changed for `min_age`, so that a
// file another writer is still writing stays. A folder that cannot be
// listed, an entry that cannot be read and a file that cannot be removed are
// passed over. Answers whether the folder was read to its end and, when a
// file was kept for being too fresh, the time (of the system clock) at
// which the first of them will have gone unchanged for `min_age`.
struct LeftoverSweep {
  bool listed = false;
  std::optional<std::chrono::system_clock::time_point> fresh_until;
};
LeftoverSweep remove_leftover_temp_files(
    const std::filesystem::path& folder,
    const std::function<bool(std::string_view name)>& is_leftover,
    std::chrono::seconds min_age = kLeftoverTempAge);

// The sweeps of one kind of temporary file, once per folder per run, so that
// a writer's cost does not grow with its folder: the leftovers come from runs
// that ended before their writers did (this program's own writers remove
// their temporary files), so they are all there before the folder's first
// sweep. A folder is swept again only when that sweep could not read it
// whole, or kept a fresh file of the pattern (a writer then at work, or the
// leftover of one that ended less than min_age before), at its first writer
// once that file is old enough. What another program leaves in a folder
// after its sweep waits for the next run. Safe to call from any thread.
class LeftoverSweeps {
 public:
  explicit LeftoverSweeps(std::function<bool(std::string_view name)> is_leftover,
                          std::chrono::seconds min_age = kLeftoverTempAge);
  LeftoverSweeps(const LeftoverSweeps&) = delete;
  LeftoverSweeps& operator=(const LeftoverSweeps&) = delete;

  // remove_leftover_temp_files of the folder, unless it is not due.
  void sweep(const std::filesystem::path& folder);

 private:
  std::function<bool(std::string_view name)> is_leftover_;
  std::chrono::seconds min_age_;
  std::mutex mutex_;
  // Each folder swept: when it is due again (none: not in this run).
  std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> swept_;
};

// The sweeps of create_temp_file's names, which the program's writers of
// files share (replace_file, the filing of documents).
LeftoverSweeps& temp_file_sweeps();

// Gives the file at `from` the name `to` (in the same file system) without
// replacing anything of that name, a link too, dangling or not: a move where
// the file system can move without replacing, else a hard link and the
// removal of `from`. EEXIST when `to` is taken; EOPNOTSUPP when the file
// system can do neither, or the errno code of the move or link that failed
// (`from` stays then).
std::expected<void, int> move_without_replacing(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Syncs the folder's entries to the disk, so that a file renamed into it or
// created in it is still there after a power cut; an empty path is the
// current folder. The errno code of the open or the sync that failed.
std::expected<void, int> sync_folder(const std::filesystem::path& folder);

// Creates the folder with every missing folder above it (mode less the
// umask); folders that are there already, also one made by someone else
// meanwhile, are no failure. Each folder that was missing is then synced into
// its parent, up to the first that was there, so that it outlives a power cut
// with what is written in it (a file system that cannot sync a folder at all,
// EINVAL, has no more to give). Anything else in the way answers the system's
// errno code (EEXIST for a file in the folder's place, ENOTDIR for a file
// above it), as does a failed sync.
std::expected<void, int> create_folders(const std::filesystem::path& path, mode_t mode = 0777);

// A folder only its owner may enter, such as the data folder: creates it with
// create_folders, every missing folder above it owner-only too (0700 less the
// umask), and then sets the folder itself to 0700, also when it was there
// already (a link to a folder: the folder it leads to). Folders above it that
// are there keep their mode. Answers the errno code of the create_folders or
// the chmod that failed.
std::expected<void, int> create_private_folder(const std::filesystem::path& path);

// Whether someone besides the running user can change what a folder holds,
// judged from its owner and its mode as they are now (a link is followed):
// Private when it is the user's own and neither its group nor others may
// write in it. Another owner is told before the write bits. The errno code of
// the stat that failed (ENOTDIR for something that is not a folder).
enum class FolderPrivacy { Private, OwnedByAnotherUser, OthersMayWrite };
std::expected<FolderPrivacy, int> folder_privacy(const std::filesystem::path& path);

// The system's description of an errno code, e.g. "Is a directory".
std::string errno_text(int code);

// The same with the code, as failure texts show it: "Is a directory (os
// error 21)".
std::string os_error_text(int code);

// A path as display text, for messages and answers: bytes that are not UTF-8
// become U+FFFD.
std::string display_text(const std::filesystem::path& path);

}  // namespace qzt
