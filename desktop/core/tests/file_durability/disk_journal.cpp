/*
 * Puts wrappers in front of the C library's open, write, sync, link, rename and removal calls,
 * hands them on to the real ones, and journals those that succeed while g_recording is set. The
 * queries copy that journal and judge by position: a Bind needs a later SyncDir of its folder, and
 * a file's last Write needs a later SyncFile. Files are matched by device and inode, names and
 * folders by normalised path. The same wrappers can make a chosen sync, no-replace moves or hard
 * links fail. A Recording empties the journal, so it must exist before the calls to be judged.
 */
#include "file_durability/disk_journal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

namespace qzt::test::disk {
namespace {

namespace fs = std::filesystem;

// A rename is stored as an Unbind of the old name and then a Bind of the new one. Truncating an
// existing file is stored as a Write.
enum class Kind { Bind, Unbind, Write, SyncFile, SyncDir };

// One recorded call: a name that came or went (with the file it names), a
// write to a file, a sync of a file or of a folder.
struct Event {
  Kind kind;
  std::string path;  // Bind, Unbind, SyncDir
  // The pair stands for the file itself, so writes made under a temporary name still count once
  // the file is linked or renamed to another.
  dev_t dev = 0;     // Bind, Write, SyncFile
  ino_t ino = 0;
};

// Atomic because the wrappers read it on whatever thread calls them, without taking g_lock. While
// it is false they only pass calls through.
std::atomic<bool> g_recording{false};
// Guards g_events and g_failing. It is not recursive, so it must be released before record() is
// called.
std::mutex g_lock;
// The index is the order in time: the queries compare indices, so events are only ever appended.
std::vector<Event> g_events;
struct FailingSync {
  std::string folder;
  bool folder_itself;
  int code;
};
std::optional<FailingSync> g_failing;
// Both refusals are checked together with g_recording, so they do nothing outside a Recording.
std::atomic<bool> g_refuse_noreplace{false};
std::atomic<bool> g_refuse_links{false};

std::string fd_path(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink writes no terminating zero, so the text is built from the returned length. A failure
  // gives an empty string.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The path absolute, with its folder as the system resolves it: the form
// the recorded names and the synced folders share.
fs::path normal(const fs::path& path) {
  // Only the folder is resolved, not the last part. A symbolic link thus keeps its own name, and a
  // name that was just removed can still be normalised.
  std::error_code ec;
  fs::path out = path.is_absolute() ? path : fs::current_path(ec) / path;
  out = out.lexically_normal();
  // A trailing slash leaves an empty filename: "/a/b/" becomes "/a/b" here, so both spellings give
  // the same journal entry.
  if (out.filename().empty()) out = out.parent_path();
  const fs::path folder = fs::weakly_canonical(out.parent_path(), ec);
  return ec ? out : folder / out.filename();
}

// Follows the rule of the *at calls: an absolute path ignores dirfd, and a relative one starts at
// the folder that dirfd has open.
fs::path at_path(int dirfd, const char* path) {
  if (path[0] == '/' || dirfd == AT_FDCWD) return normal(path);
  return normal(fs::path(fd_path(dirfd)) / path);
}

void record(Event event) {
  std::lock_guard lock(g_lock);
  g_events.push_back(std::move(event));
}

// Must run after the call that made the name, since lstat reads the new file's identity from it.
// lstat does not follow a symbolic link, so the link itself is what gets recorded.
void record_bind(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  record({Kind::Bind, path.string(), info.st_dev, info.st_ino});
}

// Pipes, sockets and terminals are left out: only regular files have content that the queries
// judge.
void record_write(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  record({Kind::Write, {}, info.st_dev, info.st_ino});
}

bool is_there(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// RTLD_NEXT looks up the next definition after this one in the search order. A plain call by name
// would land in the wrapper again and recurse without end.
template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// An open that may create: the new name is recorded, and a truncation as a
// write.
template <typename Open>
int open_call(Open open, int dirfd, const char* path, int flags, mode_t mode) {
  if (!g_recording) return open(dirfd, path, flags, mode);
  const fs::path where = at_path(dirfd, path);
  // Has to be asked before the open, because a successful O_CREAT does not tell whether the file
  // was made or already existed.
  const bool was_there = is_there(where);
  const int fd = open(dirfd, path, flags, mode);
  if (fd < 0) return fd;
  const int saved = errno;
  // A new file is empty, so its O_TRUNC loses nothing and only the Bind is recorded. An O_TMPFILE
  // open has no O_CREAT and so records no name; that comes with a later link.
  if ((flags & O_CREAT) && !was_there) record_bind(where);
  if ((flags & O_TRUNC) && was_there) record_write(fd);
  errno = saved;
  return fd;
}

// A planned failure is looked for first and returns without syncing or recording. Otherwise the
// real sync runs, and only its success enters the journal.
int sync_call(int (*sync)(int), int fd) {
  if (!g_recording) return sync(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return sync(fd);
  const bool is_folder = S_ISDIR(info.st_mode);
  const std::string path = fd_path(fd);
  {
    // The inner block frees the lock before the real sync, which may be slow, and before record(),
    // which takes the same lock.
    std::lock_guard lock(g_lock);
    if (g_failing && g_failing->folder_itself == is_folder &&
        (is_folder ? path : fs::path(path).parent_path().string()) == g_failing->folder) {
      errno = g_failing->code;
      g_failing.reset();
      return -1;
    }
  }
  const int result = sync(fd);
  if (result == 0) {
    record(is_folder ? Event{Kind::SyncDir, path}
                     : Event{Kind::SyncFile, {}, info.st_dev, info.st_ino});
  }
  return result;
}

void after_rename(int result, int from_dir, const char* from, int to_dir, const char* to) {
  if (result != 0 || !g_recording) return;
  // Resolving paths and lstat can change errno, so the value left by the real call is put back for
  // the caller.
  const int saved = errno;
  record({Kind::Unbind, at_path(from_dir, from).string()});
  record_bind(at_path(to_dir, to));
  errno = saved;
}

void after_bind(int result, int dirfd, const char* path) {
  if (result != 0 || !g_recording) return;
  const int saved = errno;
  record_bind(at_path(dirfd, path));
  errno = saved;
}

void after_unbind(int result, int dirfd, const char* path) {
  if (result != 0 || !g_recording) return;
  const int saved = errno;
  record({Kind::Unbind, at_path(dirfd, path).string()});
  errno = saved;
}

// Zero counts as a write because ftruncate returns 0 on success. Size is a template parameter
// since ftruncate returns int and the write calls ssize_t.
template <typename Size>
Size after_write(Size result, int fd) {
  if (result < 0 || !g_recording) return result;
  const int saved = errno;
  record_write(fd);
  errno = saved;
  return result;
}

int open_at(int dirfd, const char* path, int flags, mode_t mode) {
  // Looked up once, on first use; the initialisation of a local static is thread-safe.
  static const auto real_openat = real<int (*)(int, const char*, int, ...)>("openat");
  return real_openat(dirfd, path, flags, mode);
}

int open64_at(int dirfd, const char* path, int flags, mode_t mode) {
  static const auto real_openat64 = real<int (*)(int, const char*, int, ...)>("openat64");
  return real_openat64(dirfd, path, flags, mode);
}

// The mode argument is passed only with O_CREAT or O_TMPFILE, and reading it otherwise is
// undefined. O_TMPFILE has several bits, one shared with O_DIRECTORY, so all of them are compared.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// The events of one query, taken under the lock.
std::vector<Event> events() {
  // The copy lets a query walk the events and call lstat without holding the lock while other
  // threads record.
  std::lock_guard lock(g_lock);
  return g_events;
}

int last_of(const std::vector<Event>& all, Kind kind, const std::string& path) {
  for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) {
    if (all[i].kind == kind && all[i].path == path) return i;
  }
  return -1;
}

// Starts at from + 1, so a sync made before the name changed does not count.
bool folder_synced_after(const std::vector<Event>& all, const fs::path& folder, int from) {
  for (int i = from + 1; i < static_cast<int>(all.size()); ++i) {
    if (all[i].kind == Kind::SyncDir && all[i].path == folder.string()) return true;
  }
  return false;
}

// The index of the last write to the file before `before`, and whether a
// sync of it came after that write and before `before`.
struct WriteState {
  int last_write = -1;
  // A file with no recorded write has nothing unsynced, so it starts as synced.
  bool synced = true;
};
// With Write at 0, SyncFile at 1 and Bind at 2, before = 2 gives {0, true}. Another Write at 3 and
// before = 4 give {3, false}.
WriteState write_state(const std::vector<Event>& all, dev_t dev, ino_t ino, int before) {
  WriteState state;
  for (int i = 0; i < before; ++i) {
    if (all[i].dev != dev || all[i].ino != ino) continue;
    if (all[i].kind == Kind::Write) state = {i, false};
    if (all[i].kind == Kind::SyncFile) state.synced = true;
  }
  return state;
}

}  // namespace

Recording::Recording() {
  std::lock_guard lock(g_lock);
  // The journal is shared by the whole process, so a second Recording would wipe the first one's
  // events. A failure planned before this point is dropped too.
  g_events.clear();
  g_failing.reset();
  g_recording = true;
}

Recording::~Recording() {
  // Recording stops first, then the refusals and any unused failure are cleared so that they do
  // not reach the next Recording. The events stay until then.
  g_recording = false;
  g_refuse_noreplace = g_refuse_links = false;
  std::lock_guard lock(g_lock);
  g_failing.reset();
}

std::string whole_after_power_cut(const fs::path& path) {
  const std::vector<Event> all = events();
  const fs::path target = normal(path);
  // Climbs from the path towards the root. If r.html and its month folder are both new, the month
  // folder must be synced after r.html came, and its parent after the month folder came.
  for (fs::path name = target; name.has_relative_path(); name = name.parent_path()) {
    const int bound = last_of(all, Kind::Bind, name.string());
    if (bound < 0) break;  // there before the recording began
    if (last_of(all, Kind::Unbind, name.string()) > bound) return name.string() + " was removed";
    if (!folder_synced_after(all, name.parent_path(), bound)) {
      return fmt::format("{} came without a sync of {} after it", name.string(),
                         name.parent_path().string());
    }
  }
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return target.string() + " is not there";
  if (S_ISREG(info.st_mode)) {
    // Takes the identity from the disk as it is now, so content is also checked for a file whose
    // name is older than the recording.
    const WriteState state =
        write_state(all, info.st_dev, info.st_ino, static_cast<int>(all.size()));
    if (!state.synced) return target.string() + " was written after its last sync";
  }
  return {};
}

// Needs an Unbind with no later Bind and a later sync of the folder. With Unbind at 4, a SyncDir
// at 3 is too early and one at 5 is enough.
std::string gone_after_power_cut(const fs::path& path) {
  const std::vector<Event> all = events();
  const fs::path target = normal(path);
  const int removed = last_of(all, Kind::Unbind, target.string());
  if (removed < 0) return target.string() + " was not removed";
  if (last_of(all, Kind::Bind, target.string()) > removed) return target.string() + " came back";
  if (!folder_synced_after(all, target.parent_path(), removed)) {
    return fmt::format("{} went without a sync of {} after it", target.string(),
                       target.parent_path().string());
  }
  return {};
}

std::string whole_whenever_named(const fs::path& path) {
  const std::vector<Event> all = events();
  const fs::path target = normal(path);
  const int bound = last_of(all, Kind::Bind, target.string());
  if (bound < 0) return target.string() + " was not named while recording";
  const Event& named = all[bound];
  // Judges the file up to the moment of its last Bind, then over the whole journal. A file created
  // under its final name and filled there has Bind at 0 and Write at 1: it passes here but fails
  // below, as 1 > 0.
  if (!write_state(all, named.dev, named.ino, bound).synced) {
    return target.string() + " took its name before its content was synced";
  }
  const WriteState after = write_state(all, named.dev, named.ino, static_cast<int>(all.size()));
  if (after.last_write > bound) return target.string() + " was written after it took its name";
  return {};
}

void fail_next_sync(const fs::path& folder, bool folder_itself, int code) {
  std::error_code ec;
  std::lock_guard lock(g_lock);
  // The folder is resolved because sync_call compares it as text with what /proc reports. A new
  // call replaces a failure still waiting.
  g_failing = FailingSync{fs::weakly_canonical(folder, ec).string(), folder_itself, code};
}

void refuse_moves_without_replacing(bool refuse) { g_refuse_noreplace = refuse; }

void refuse_links(bool refuse) { g_refuse_links = refuse; }

}  // namespace qzt::test::disk

using namespace qzt::test::disk;

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_call(open_at, AT_FDCWD, path, flags, mode);
}

// Programs built for 64-bit file offsets call the 64 names, so these need wrappers as well.
extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_call(open64_at, AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_call(open_at, dirfd, path, flags, mode);
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_call(open64_at, dirfd, path, flags, mode);
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  static const auto real_mkdir = real<int (*)(const char*, mode_t)>("mkdir");
  const int result = real_mkdir(path, mode);
  // A new folder is a Bind like a file, which is how its parent comes to need a sync.
  after_bind(result, AT_FDCWD, path);
  return result;
}

extern "C" int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
  static const auto real_mkdirat = real<int (*)(int, const char*, mode_t)>("mkdirat");
  const int result = real_mkdirat(dirfd, path, mode);
  after_bind(result, dirfd, path);
  return result;
}

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto real_link = real<int (*)(const char*, const char*)>("link");
  // Refused before the real call, so the disk and the journal stay as they were.
  if (g_recording && g_refuse_links) {
    errno = EPERM;
    return -1;
  }
  const int result = real_link(from, to);
  after_bind(result, AT_FDCWD, to);
  return result;
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
  static const auto real_linkat = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (g_recording && g_refuse_links) {
    errno = EPERM;
    return -1;
  }
  const int result = real_linkat(from_dir, from, to_dir, to, flags);
  after_bind(result, to_dir, to);
  return result;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real_rename = real<int (*)(const char*, const char*)>("rename");
  const int result = real_rename(from, to);
  after_rename(result, AT_FDCWD, from, AT_FDCWD, to);
  return result;
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  static const auto real_renameat = real<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = real_renameat(from_dir, from, to_dir, to);
  after_rename(result, from_dir, from, to_dir, to);
  return result;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  static const auto real_renameat2 =
      real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  // Only moves that carry RENAME_NOREPLACE are refused; plain renames still work.
  if (g_recording && g_refuse_noreplace && (flags & RENAME_NOREPLACE)) {
    errno = EINVAL;
    return -1;
  }
  const int result = real_renameat2(from_dir, from, to_dir, to, flags);
  after_rename(result, from_dir, from, to_dir, to);
  return result;
}

extern "C" int unlink(const char* path) noexcept {
  static const auto real_unlink = real<int (*)(const char*)>("unlink");
  const int result = real_unlink(path);
  after_unbind(result, AT_FDCWD, path);
  return result;
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) noexcept {
  static const auto real_unlinkat = real<int (*)(int, const char*, int)>("unlinkat");
  const int result = real_unlinkat(dirfd, path, flags);
  // With AT_REMOVEDIR this removes a folder, which is recorded in the same way.
  after_unbind(result, dirfd, path);
  return result;
}

extern "C" int rmdir(const char* path) noexcept {
  static const auto real_rmdir = real<int (*)(const char*)>("rmdir");
  const int result = real_rmdir(path);
  after_unbind(result, AT_FDCWD, path);
  return result;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
  return after_write(real_write(fd, buffer, size), fd);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static const auto real_pwrite = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return after_write(real_pwrite(fd, buffer, size, offset), fd);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  static const auto real_pwrite64 =
      real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return after_write(real_pwrite64(fd, buffer, size, offset), fd);
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto real_writev = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return after_write(real_writev(fd, parts, count), fd);
}

extern "C" int ftruncate(int fd, off_t length) noexcept {
  static const auto real_ftruncate = real<int (*)(int, off_t)>("ftruncate");
  return after_write(real_ftruncate(fd, length), fd);
}

extern "C" int ftruncate64(int fd, off64_t length) noexcept {
  static const auto real_ftruncate64 = real<int (*)(int, off64_t)>("ftruncate64");
  return after_write(real_ftruncate64(fd, length), fd);
}

extern "C" ssize_t copy_file_range(int from, loff_t* from_offset, int to, loff_t* to_offset,
                                   size_t length, unsigned int flags) {
  static const auto real_copy =
      real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("copy_file_range");
  // The destination is the file that changes, so its descriptor is the one recorded.
  return after_write(real_copy(from, from_offset, to, to_offset, length, flags), to);
}

extern "C" int fsync(int fd) {
  static const auto real_fsync = real<int (*)(int)>("fsync");
  return sync_call(real_fsync, fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real_fdatasync = real<int (*)(int)>("fdatasync");
  // Counts the same as fsync, since it also flushes the data and the size needed to read it back.
  return sync_call(real_fdatasync, fd);
}
