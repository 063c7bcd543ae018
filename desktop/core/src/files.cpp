/*
 * Reads, writes, replaces, moves and creates files and folders through POSIX and Linux calls, with
 * failures told as errno values or an empty optional. Replacing goes through a temporary file that
 * is filled, synced and renamed over the target, after which the folder is synced, so a reader
 * finds either the old content or the new. A target that is not a regular file, or whose folder
 * may not be written, is written in place instead. Temporary names share one pattern, by which a
 * later replace finds the files a stopped writer left behind; a record per folder keeps those
 * sweeps rare.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "text/unicode.h"

namespace qzt {

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once, so that the fstat below
  // can refuse it; a plain open would wait there.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A write may take only part of the bytes: if 4096 of 10000 go out, the next round starts with the
// remaining 5904. On false, errno is still that of the failed write, and the callers read it.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<void, int> write_and_close(int fd, std::string_view bytes, bool sync) {
  bool ok = write_all(fd, bytes) && (!sync || ::fsync(fd) == 0);
  // Saved before the close, which may overwrite it. The value means something only when ok is
  // false; an error from the close itself is reported only if nothing failed earlier.
  int code = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (!ok) return std::unexpected(code);
  return {};
}

std::expected<void, int> write_private_file(const std::filesystem::path& path,
                                            std::string_view bytes) {
  return write_private_file_with(path, [bytes](int fd) -> std::expected<void, int> {
    if (!write_all(fd, bytes)) return std::unexpected(errno);
    return {};
  });
}

std::expected<void, int> write_private_file_with(
    const std::filesystem::path& path,
    const std::function<std::expected<void, int>(int fd)>& fill) {
  // A name of its own for each writer, created owner-only (mkostemp: 0600).
  std::string temp = path.string() + ".XXXXXX";
  // Replaces the six X's inside temp, which from here on holds the real name for the rename or the
  // unlink.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto fail = [&](int code) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(code);
  };
  // The descriptor stays owned here: fill writes to it but must not close it, as it is closed
  // below whether fill succeeds or fails.
  if (auto filled = fill(fd); !filled) {
    ::close(fd);
    return fail(filled.error());
  }
  // With no bytes to write this only syncs and closes. It has to come before the rename, or a
  // power cut could leave the final name on content that never reached the disk.
  if (auto synced = write_and_close(fd, {}, true); !synced) return fail(synced.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Makes the rename itself durable; a failure here changes nothing written.
  (void)sync_folder(path.parent_path());
  return {};
}

namespace {

// The path with the links at its end followed: the file that a write
// through it would change. Links in its folders are the system's to follow.
std::expected<std::filesystem::path, int> final_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {  // the system's own limit
    struct stat info {};
    // A path that does not exist is an answer too: for a link to a missing file, the caller
    // creates that file and leaves the link in place.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(errno);
    // readlink cuts a long target short without an error, so a completely filled buffer counts as
    // too long.
    if (static_cast<std::size_t>(n) >= sizeof buffer) return std::unexpected(ENAMETOOLONG);
    std::filesystem::path target(std::string(buffer, static_cast<std::size_t>(n)));
    // A relative target counts from the link's own folder: /a/b pointing to ../c becomes /a/../c.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(ELOOP);
}

// A pipe without a reader is refused (ENXIO) rather than waited on.
std::expected<void, int> write_in_place(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t new_file_mode) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, new_file_mode);
  if (fd < 0) return std::unexpected(errno);
  // Non-blocking mode was wanted for the open alone. Left on, a write to a full pipe would fail
  // with EAGAIN instead of waiting for the reader.
  if (int flags = ::fcntl(fd, F_GETFL);
      flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(code);
  }
  return write_and_close(fd, bytes, false);
}

}  // namespace

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t new_file_mode) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());
  // Set only when a regular file is being replaced; its permission bits then pass to the new file,
  // and new_file_mode serves only for a file that did not exist.
  std::optional<mode_t> kept_mode;
  if (struct stat info{}; ::stat(target->c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(info.st_mode)) return write_in_place(*target, bytes, new_file_mode);
    kept_mode = info.st_mode & 07777;
  }
  const std::filesystem::path folder =
      target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
  temp_file_sweeps().sweep(folder);
  auto made = create_temp_file(folder, new_file_mode);
  if (!made) {
    // Only a folder the user may not write is written around; any other
    // failure keeps the old content.
    int code = made.error();
    if (code == EACCES || code == EPERM) return write_in_place(*target, bytes, new_file_mode);
    return std::unexpected(code);
  }
  const int fd = made->fd;
  const std::filesystem::path& temp = made->path;
  auto fail = [&](int code) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(code);
  };
  // The rename puts a new inode in place of the old one, so the old mode has to be set explicitly;
  // the mode given at creation was also narrowed by the umask.
  if (kept_mode && ::fchmod(fd, *kept_mode) != 0) {
    int code = errno;
    ::close(fd);
    return fail(code);
  }
  if (auto written = write_and_close(fd, bytes, true); !written) return fail(written.error());
  if (::rename(temp.c_str(), target->c_str()) != 0) return fail(errno);
  // Makes the rename itself durable; a failure here changes nothing written.
  (void)sync_folder(folder);
  return {};
}

namespace {

constexpr std::string_view kTempPrefix = ".qzt-";
constexpr std::string_view kTempSuffix = ".tmp";
// Has to agree with the {:016x} in random_temp_name: 64 random bits fill exactly 16 hex digits. If
// the two differed, is_temp_file_name would no longer know the files made here and leftovers would
// stay.
constexpr std::size_t kTempDigits = 16;

}  // namespace

std::string random_temp_name(std::string_view prefix, std::string_view suffix) {
  // One generator per thread, so that drawing a name needs no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}{:016x}{}", prefix, random(), suffix);
}

std::expected<TempFile, int> create_temp_file(const std::filesystem::path& folder, mode_t mode) {
  // A short name of its own, whatever the name of the file it stands for.
  for (int tries = 0; tries < 100; ++tries) {
    std::filesystem::path temp = folder / random_temp_name(kTempPrefix, kTempSuffix);
    // O_EXCL makes the name check and the creation one step: a name already there, even as a
    // dangling link, gives EEXIST and another name is drawn. Any other error ends the tries.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{fd, std::move(temp)};
    if (errno != EEXIST) break;
  }
  return std::unexpected(errno);
}

bool is_temp_file_name(std::string_view name) {
  // The exact length, 5 + 16 + 4 = 25 characters, is checked first, so the prefix and suffix can't
  // overlap and the digits between them are all there.
  if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size() ||
      !name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(kTempPrefix.size(), kTempDigits);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

LeftoverSweep remove_leftover_temp_files(
    const std::filesystem::path& folder,
    const std::function<bool(std::string_view name)>& is_leftover, std::chrono::seconds min_age) {
  LeftoverSweep swept;
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return swept;
  const int dir_fd = ::dirfd(listing);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (;;) {
    // readdir returns null both at the end and on a failure, and leaves errno alone at the end.
    // Only an errno cleared before each call tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      swept.listed = errno == 0;  // the end, not a failure
      break;
    }
    if (!is_leftover(entry->d_name)) continue;
    struct stat info {};
    // Looks at the entry itself, so a link with a matching name is passed over by the next check
    // and not judged by its target.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    // A file changed since (or stamped later than now) may be another
    // writer's, still at work.
    if (now.tv_sec - info.st_mtim.tv_sec < min_age.count()) {
      const auto old_enough = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) + min_age;
      // Keeps the earliest such time. With a min_age of 3600 s, files changed 600 s and 60 s ago
      // come of age in 3000 s and 3540 s, and the first is kept.
      if (!swept.fresh_until || old_enough < *swept.fresh_until) swept.fresh_until = old_enough;
      continue;
    }
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(listing);
  return swept;
}

LeftoverSweeps::LeftoverSweeps(std::function<bool(std::string_view name)> is_leftover,
                               std::chrono::seconds min_age)
    : is_leftover_(std::move(is_leftover)), min_age_(min_age) {}

void LeftoverSweeps::sweep(const std::filesystem::path& folder) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    auto it = swept_.find(folder.native());
    // No entry means the folder was not swept yet. An entry without a time means a full sweep left
    // nothing fresh, and the folder is not listed again by this object; a time puts the next sweep
    // off until then.
    if (it != swept_.end() && (!it->second || now < *it->second)) return;
  }
  // Runs without the lock, so a slow folder does not hold up writers to others. Two threads may
  // sweep the same folder at once; the later unlink then finds the file gone, which is ignored.
  const LeftoverSweep swept = remove_leftover_temp_files(folder, is_leftover_, min_age_);
  std::optional<std::chrono::steady_clock::time_point> due;
  if (!swept.listed) {
    // A listing that failed is due again at once, so the next call retries it.
    due = now;
  } else if (swept.fresh_until) {
    // On the steady clock, so that the system clock set back does not put
    // it off; never later than a whole min_age from now.
    const auto left = std::clamp<std::chrono::system_clock::duration>(
        *swept.fresh_until - std::chrono::system_clock::now(), {}, min_age_);
    // A file that comes of age in 3000 s puts the next sweep 3000 s off. If the system clock was
    // set back a day meanwhile, the difference is cut to min_age; if it jumped ahead, to zero.
    due = now + left;
  }
  std::lock_guard lock(mutex_);
  swept_[folder.native()] = due;
}

LeftoverSweeps& temp_file_sweeps() {
  // Never destroyed: a writer on another thread may still sweep at exit.
  static auto* sweeps = new LeftoverSweeps(is_temp_file_name);
  return *sweeps;
}

std::expected<void, int> move_without_replacing(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  // The kernel checks for an existing target and moves in one step; a separate check beforehand
  // would leave a gap in which another process could create it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL and the like: this file system moves only by replacing.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno);
  // link refuses an existing target as well, which keeps the promise without RENAME_NOREPLACE.
  // Until the unlink below, the file has both names.
  if (::link(from.c_str(), to.c_str()) != 0) {
    // EPERM: a file system without hard links.
    if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP) {
      return std::unexpected(EOPNOTSUPP);
    }
    return std::unexpected(errno);
  }
  ::unlink(from.c_str());
  return {};
}

std::expected<void, int> sync_folder(const std::filesystem::path& folder) {
  // The parent path of a bare file name is empty and stands for the current folder.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  const bool synced = ::fsync(fd) == 0;
  const int code = errno;
  ::close(fd);
  if (!synced) return std::unexpected(code);
  return {};
}

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::expected<void, int> create_folders(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return std::unexpected(ENOENT);
  if (is_folder(path)) return {};
  // From the first folder that is missing on: made here or by someone else
  // meanwhile, each is synced into its parent before the answer.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path prefix;
  int code = 0;
  for (const auto& part : path) {
    prefix /= part;
    // Skips the root, which can't be made, and the empty last part that a trailing slash leaves.
    if (part.empty() || part == prefix.root_path()) continue;
    if (missing.empty() && is_folder(prefix)) {
      code = 0;
      continue;
    }
    if (::mkdir(prefix.c_str(), mode) == 0) {
      missing.push_back(prefix);
      code = 0;
      continue;
    }
    code = errno;
    // Someone else made the folder between the check and the mkdir. It counts as missing all the
    // same, since its maker may not have synced it yet.
    if (code == EEXIST && is_folder(prefix)) {
      missing.push_back(prefix);
      code = 0;
    }
    // Anything else in a folder's place above stops the next mkdir (ENOTDIR).
    if (code != 0 && code != EEXIST) return std::unexpected(code);
  }
  // Still EEXIST here when the last part of the path exists but is not a folder.
  if (code != 0) return std::unexpected(code);
  // Deepest first: with b and c missing from /a/b/c, /a/b is synced and then /a. EINVAL comes from
  // file systems that can't sync a folder and is let pass.
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (auto synced = sync_folder(folder->parent_path()); !synced && synced.error() != EINVAL) {
      return synced;
    }
  }
  return {};
}

std::expected<void, int> create_private_folder(const std::filesystem::path& path) {
  if (auto made = create_folders(path, 0700); !made) return made;
  // Needed for a folder that was there already, perhaps with wider permissions. Only the last
  // folder is changed, not existing ones above it.
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(errno);
  return {};
}

std::expected<FolderPrivacy, int> folder_privacy(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  if (!S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
  // The owner is checked first, as an owner can change the mode at will. After that only write
  // bits count: 0755 is Private, 0775 is OthersMayWrite.
  if (info.st_uid != ::geteuid()) return FolderPrivacy::OwnedByAnotherUser;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderPrivacy::OthersMayWrite;
  return FolderPrivacy::Private;
}

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", errno_text(code), code);
}

std::string display_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

}  // namespace qzt
