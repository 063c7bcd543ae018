#include "backup/file_writes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "files.h"

namespace qzt {

namespace {

// Copies the next at most `length` bytes at `offset` of `from` to the end of
// `to`: in the kernel where the file systems allow it, else through a
// buffer. Answers the bytes copied, or -1 with errno set.
ssize_t copy_piece(int from, loff_t& offset, int to, uint64_t length, bool& in_kernel,
                   std::vector<char>& buffer) {
  for (;;) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(from, &offset, to, nullptr,
                                          static_cast<std::size_t>(length), 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return -1;
      in_kernel = false;
    }
    if (buffer.empty()) buffer.resize(1 << 20);
    const ssize_t n = ::pread(from, buffer.data(), std::min<uint64_t>(buffer.size(), length),
                              offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return -1;
    offset += n;
    return n;
  }
}

bool cannot_take_steps(int code) {
  return code == EINVAL || code == ENOSYS || code == ESPIPE || code == EOPNOTSUPP;
}

constexpr std::string_view kTempSuffix = ".sql.tmp";

// The temporary files of the backup's writers: "qzt-" ... ".sql.tmp", the
// names of their own ("qzt-shop-live.<16 hex digits>.sql.tmp") and the one
// name per file that earlier versions shared ("qzt-shop-live.sql.tmp").
bool is_backup_temp_name(std::string_view name) {
  return name.starts_with("qzt-") && name.ends_with(kTempSuffix);
}

}  // namespace

std::expected<AtomicFile, std::string> AtomicFile::open(const std::filesystem::path& path) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (path.has_parent_path()) {
    if (auto made = create_folders(folder); !made) {
      return std::unexpected(
          fmt::format("Couldn't create {}: {}", display_text(folder), os_error_text(made.error())));
    }
  }
  // What backups that were ended before their rename left here, looked
  // for once per folder per run.
  static auto* const sweeps = new LeftoverSweeps(is_backup_temp_name);
  sweeps->sweep(folder);
  // A name of its own beside the target, so that another writer of the same
  // file (another program on this folder) never writes into this one.
  const std::string prefix = path.stem().string() + ".";
  std::filesystem::path temp;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temp = folder / random_temp_name(prefix, kTempSuffix);
    // Read back by copy_to once committed.
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  auto write_failed = [&](int code) {
    return std::unexpected(
        fmt::format("Couldn't write {}: {}", display_text(temp), os_error_text(code)));
  };
  if (fd < 0) return write_failed(errno);
  // Owner-only whatever the umask.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return write_failed(code);
  }
  return AtomicFile(path, std::move(temp), fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      handed_(other.handed_),
      write_back_(other.write_back_),
      committed_(other.committed_) {}

AtomicFile::~AtomicFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

std::string AtomicFile::write_failure(int code) {
  ::close(std::exchange(fd_, -1));
  ::unlink(temp_.c_str());
  return fmt::format("Couldn't write {}: {}", display_text(temp_), os_error_text(code));
}

int AtomicFile::write_back() {
  constexpr unsigned kWaitAndWrite =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  auto hand = [&](uint64_t from, unsigned flags) {
    int rc;
    do {
      rc = ::sync_file_range(fd_, static_cast<off_t>(from), kWriteBackStep, flags);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
  };
  while (write_back_ && size_ - handed_ >= kWriteBackStep) {
    if (const int code = hand(handed_, SYNC_FILE_RANGE_WRITE)) {
      if (!cannot_take_steps(code)) return code;
      write_back_ = false;  // the final sync alone, as it has to be here
      return 0;
    }
    if (handed_ >= kWriteBackStep) {
      if (const int code = hand(handed_ - kWriteBackStep, kWaitAndWrite)) return code;
    }
    handed_ += kWriteBackStep;
  }
  return 0;
}

std::expected<void, std::string> AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0 || committed_) return std::unexpected(write_failure(EBADF));
  if (!write_all(fd_, bytes)) return std::unexpected(write_failure(errno));
  size_ += bytes.size();
  if (const int code = write_back()) return std::unexpected(write_failure(code));
  return {};
}

std::expected<void, std::string> AtomicFile::commit() {
  if (fd_ < 0 || committed_) return std::unexpected(write_failure(EBADF));
  if (::fsync(fd_) != 0) return std::unexpected(write_failure(errno));
  auto finalise_failure = [&](int code) {
    ::close(std::exchange(fd_, -1));
    return std::unexpected(
        fmt::format("Couldn't finalise {}: {}", display_text(path_), os_error_text(code)));
  };
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp_.c_str());
    return finalise_failure(code);
  }
  // Until its folder is synced, a power cut can undo the rename and bring the
  // older file back. A file system that cannot sync a folder at all (EINVAL)
  // has no more to give.
  if (auto synced = sync_folder(path_.parent_path()); !synced && synced.error() != EINVAL) {
    return finalise_failure(synced.error());
  }
  committed_ = true;
  return {};
}

std::expected<void, std::string> AtomicFile::copy_to(const std::filesystem::path& target) const {
  if (fd_ < 0 || !committed_) {
    return std::unexpected(
        fmt::format("Couldn't write {}: {}", display_text(target), os_error_text(EBADF)));
  }
  auto copy = AtomicFile::open(target);
  if (!copy) return std::unexpected(std::move(copy.error()));
  loff_t offset = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  while (static_cast<uint64_t>(offset) < size_) {
    const uint64_t left = size_ - static_cast<uint64_t>(offset);
    const ssize_t n = copy_piece(fd_, offset, copy->fd_, std::min(left, kWriteBackStep),
                                 in_kernel, buffer);
    // A source that ends before its length was cut short.
    if (n <= 0) return std::unexpected(copy->write_failure(n == 0 ? EIO : errno));
    copy->size_ += static_cast<uint64_t>(n);
    if (const int code = copy->write_back()) return std::unexpected(copy->write_failure(code));
  }
  return copy->commit();
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  auto file = AtomicFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace qzt
