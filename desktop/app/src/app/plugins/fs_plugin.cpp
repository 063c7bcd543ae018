/*
 * Answers read-only questions about files in the data folder. Each command opens a DataScope for
 * itself, opens the path through it and then works on the descriptor, so that a name swapped
 * meanwhile does not change what is examined. The two read commands share `read_data_file` and
 * differ only in how they encode the bytes. A refusal's text is passed on as it is, while an errno
 * code is worded here, or in `fs_exists` counts as "not there".
 */
#include "app/plugins/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/plugins/data_scope.h"
#include "app/plugins/plugin_host.h"
#include "files.h"
#include "text/base64.h"
#include "timefmt.h"

namespace qzt::plugins {

namespace {

std::filesystem::path data_dir_of(Job& job) { return job.state().data_dir; }
std::uint64_t cap_of(Job& job) { return host_of(job.app()).settings().fs_max_read; }

std::string cant(std::string_view path, int code) {
  return fmt::format("{} can't be read: {}", path, errno_text(code));
}

// Lets a unique_ptr close the stream on every way out; `closedir` closes the descriptor beneath it
// as well.
struct CloseDir {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

std::string unreached(std::string_view path, const Unreached& why) {
  return why.refused.empty() ? cant(path, why.code) : why.refused;
}

}  // namespace

// The size is tested twice, before reading and at each piece, so the text returned never exceeds
// `cap`; a file of exactly `cap` bytes is still read.
std::expected<std::string, std::string> read_data_file(std::string_view path,
                                                       const std::filesystem::path& data_dir,
                                                       std::uint64_t cap) {
  auto scope = DataScope::open(data_dir);
  if (!scope) return std::unexpected(scope.error());
  // Not blocking, so a pipe is never waited on.
  auto opened = scope->open(path, Want::File);
  if (!opened) return std::unexpected(unreached(path, opened.error()));
  const int fd = opened->fd.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(cant(path, errno));
  // A folder or a pipe can be opened for reading too, so the type is asked of the descriptor.
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a plain file.", path));
  auto too_large = [&] { return fmt::format("{} is larger than {} bytes.", path, cap); };
  if (static_cast<std::uint64_t>(info.st_size) > cap) return std::unexpected(too_large());
  std::string bytes;
  // Comes after the size check, so no more than `cap` bytes are asked for.
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal broke in before anything was read; the read is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(cant(path, errno));
    if (n == 0) break;
    // Tested before appending: with a cap of 100000, 65536 bytes held and 40000 more read make
    // 105536, which is refused.
    if (bytes.size() + static_cast<size_t>(n) > cap) {  // it grew while being read
      return std::unexpected(too_large());
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

Answer fs_read_file(Job& job, std::string path) {
  auto bytes = read_data_file(path, data_dir_of(job), cap_of(job));
  if (!bytes) return failure(bytes.error());
  return json::write(base64_encode(*bytes));
}

Answer fs_read_text_file(Job& job, std::string path) {
  auto bytes = read_data_file(path, data_dir_of(job), cap_of(job));
  if (!bytes) return failure(bytes.error());
  return json::write(*bytes);  // the writer puts U+FFFD for bytes that are not UTF-8
}

Answer fs_read_dir(Job& job, std::string path) {
  auto scope = DataScope::open(data_dir_of(job));
  if (!scope) return failure(scope.error());
  auto opened = scope->open(path, Want::Folder);
  if (!opened) {
    const Unreached& why = opened.error();
    if (!why.refused.empty()) return failure(why.refused);
    // A missing path and one that is not a folder get the same message.
    if (why.code == ENOENT || why.code == ENOTDIR) {
      return failure(fmt::format("{} is not a folder.", path));
    }
    return failure(fmt::format("{} can't be listed: {}", path, errno_text(why.code)));
  }
  // `fdopendir` takes the descriptor over only when it succeeds. Until then `opened->fd` keeps it
  // and closes it on the failure return; releasing it earlier would leak it there.
  DIR* folder = ::fdopendir(opened->fd.get());
  if (!folder) return failure(fmt::format("{} can't be listed: {}", path, errno_text(errno)));
  opened->fd.release();  // the stream owns it now
  std::unique_ptr<DIR, CloseDir> closing(folder);
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    struct stat info {};
    // Asked through the open folder, not by its path, and without following a link, so that the
    // link itself is seen first. An entry that can't be examined, perhaps removed meanwhile, is
    // still listed, with all three flags false.
    if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      e.is_symlink = S_ISLNK(info.st_mode);
      if (e.is_symlink) {
        // A link counts as what it leads to by the same rule as the path
        // itself: neither a folder nor a file when that is out of reach.
        const std::string inner =
            opened->path.empty() ? std::string(name) : opened->path + "/" + std::string(name);
        // On success `info` now describes the target, so a link to a folder has both `is_symlink`
        // and `is_dir` set. A refusal's text is dropped here, which is why `inner` can serve as
        // the name as well.
        auto target = scope->open_relative(inner, inner, Want::Any);
        if (!target || ::fstat(target->fd.get(), &info) != 0) info.st_mode = 0;
      }
      e.is_dir = S_ISDIR(info.st_mode);
      e.is_file = S_ISREG(info.st_mode);
    }
    entries.push_back(std::move(e));
  }
  // `readdir` promises no order; names are compared byte by byte, so "B" comes before "a".
  std::ranges::sort(entries, {}, &DirEntry::name);
  return json::write(entries);
}

Answer fs_exists(Job& job, std::string path) {
  auto scope = DataScope::open(data_dir_of(job));
  if (!scope) return failure(scope.error());
  auto opened = scope->open(path, Want::Any);
  // Only a refusal is a failure. Any errno code, a missing file's or another, answers false.
  if (!opened && !opened.error().refused.empty()) return failure(opened.error().refused);
  return json::write(opened.has_value());
}

Answer fs_stat(Job& job, std::string path) {
  auto scope = DataScope::open(data_dir_of(job));
  if (!scope) return failure(scope.error());
  auto opened = scope->open(path, Want::Any);
  if (!opened) return failure(unreached(path, opened.error()));
  struct stat info {};
  if (::fstat(opened->fd.get(), &info) != 0) return failure(cant(path, errno));
  FileInfo out;
  out.is_file = S_ISREG(info.st_mode);
  out.is_dir = S_ISDIR(info.st_mode);
  out.size = static_cast<std::uint64_t>(info.st_size);
  // Whole seconds and the nanoseconds beyond them are added first, so 1 s and 500000000 ns make
  // 1.5 s; the cast then fits the sum to the system clock's own step.
  auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  out.modified_at = format_rfc3339(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
  // Looks at the write bits of owner, group and others alike: 0444 is read-only, 0644 leaves 0200
  // and is not. Whether this process may write is not asked.
  out.readonly = (info.st_mode & 0222) == 0;
  return json::write(out);
}

}  // namespace qzt::plugins
