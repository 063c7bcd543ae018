/*
 * Answers the page's requests to read files, list folders and look up file details, changing
 * nothing on disk. Each command first passes its path through resolve_in_data_folder and works on
 * the resolved path, while error texts quote the path as it was given. The two file readers share
 * read_data_file, which enforces the size cap from the plug-in settings, and differ only in how
 * they encode the bytes.
 */
#include "plugins/fs_plugin.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "app.h"
#include "files.h"
#include "plugins/data_scope.h"
#include "text/base64.h"
#include "timefmt.h"

namespace qzt::plugins {

namespace {

std::filesystem::path data_dir_of(Job& job) { return job.state().data_dir; }
std::uint64_t cap_of(Job& job) { return job.app().plugins().settings().fs_max_read; }

std::string cant(std::string_view path, int code) {
  return fmt::format("{} can't be read: {}", path, errno_text(code));
}

}  // namespace

std::expected<std::string, std::string> read_data_file(std::string_view path,
                                                       const std::filesystem::path& data_dir,
                                                       std::uint64_t cap) {
  auto resolved = resolve_in_data_folder(path, data_dir);
  if (!resolved) return std::unexpected(resolved.error());
  // Not blocking, so a pipe is never waited on; no link followed, so what was
  // checked is what is opened.
  int fd = ::open(resolved->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(cant(path, errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close() may overwrite errno, so the code is saved before it.
    int code = errno;
    ::close(fd);
    return std::unexpected(cant(path, code));
  }
  // Checked on the open descriptor, so it is about the very file that will be read. A folder can
  // be opened read-only and is turned away here.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("{} is not a plain file.", path));
  }
  auto too_large = [&] { return fmt::format("{} is larger than {} bytes.", path, cap); };
  // Refuses by the reported size before any memory is reserved for it; a file of exactly the cap
  // passes.
  if (static_cast<std::uint64_t>(info.st_size) > cap) {
    ::close(fd);
    return std::unexpected(too_large());
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; this is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return std::unexpected(cant(path, code));
    }
    if (n == 0) break;
    // With a cap of 100 and 90 bytes held, a read of 10 is kept and one of 11 is refused.
    if (bytes.size() + static_cast<size_t>(n) > cap) {  // it grew while being read
      ::close(fd);
      return std::unexpected(too_large());
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Answer fs_read_file(Job& job, std::string path) {
  auto bytes = read_data_file(path, data_dir_of(job), cap_of(job));
  if (!bytes) return failure(bytes.error());
  // A JSON string can't carry arbitrary bytes, so they travel as base64.
  return json::write(base64_encode(*bytes));
}

Answer fs_read_text_file(Job& job, std::string path) {
  auto bytes = read_data_file(path, data_dir_of(job), cap_of(job));
  if (!bytes) return failure(bytes.error());
  return json::write(*bytes);  // the writer puts U+FFFD for bytes that are not UTF-8
}

Answer fs_read_dir(Job& job, std::string path) {
  auto resolved = resolve_in_data_folder(path, data_dir_of(job));
  if (!resolved) return failure(resolved.error());
  std::error_code ec;
  // Also false when the path is missing or can't be examined, so those get this same answer.
  if (!std::filesystem::is_directory(*resolved, ec)) {
    return failure(fmt::format("{} is not a folder.", path));
  }
  std::vector<DirEntry> entries;
  std::filesystem::directory_iterator it(*resolved, ec);
  if (ec) return failure(fmt::format("{} can't be listed: {}", path, ec.message()));
  for (const auto& entry : it) {
    DirEntry e;
    e.name = entry.path().filename().string();
    // This looks at the entry itself, while the two checks below follow links: a link to a folder
    // is both symlink and folder, and a dangling link is only a symlink.
    e.is_symlink = entry.is_symlink(ec);
    e.is_dir = entry.is_directory(ec);
    e.is_file = entry.is_regular_file(ec);
    entries.push_back(std::move(e));
  }
  // The system lists entries in no set order; sorting makes the answer repeatable.
  std::ranges::sort(entries, {}, &DirEntry::name);
  return json::write(entries);
}

Answer fs_exists(Job& job, std::string path) {
  auto resolved = resolve_in_data_folder(path, data_dir_of(job));
  if (!resolved) return failure(resolved.error());
  std::error_code ec;
  // An error while looking counts as "does not exist", but a path outside the allowed folder has
  // already failed above.
  return json::write(std::filesystem::exists(*resolved, ec));
}

Answer fs_stat(Job& job, std::string path) {
  auto resolved = resolve_in_data_folder(path, data_dir_of(job));
  if (!resolved) return failure(resolved.error());
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) return failure(cant(path, errno));
  FileInfo out;
  out.is_file = S_ISREG(info.st_mode);
  out.is_dir = S_ISDIR(info.st_mode);
  out.size = static_cast<std::uint64_t>(info.st_size);
  auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  out.modified_at = format_rfc3339(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
  // True when nobody has a write bit: mode 0444 gives true, 0644 leaves 0200 and gives false. It
  // reflects the mode bits only, not whether this process could write.
  out.readonly = (info.st_mode & 0222) == 0;
  return json::write(out);
}

}  // namespace qzt::plugins
