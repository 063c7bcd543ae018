#include "backup/file_writes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files.h"
#include "filing/folders.h"

namespace qzt {

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto made = create_folders(path.parent_path()); !made) {
      return std::unexpected(fmt::format("Couldn't create {}: {}", display_text(path.parent_path()),
                                         os_error_text(made.error())));
    }
  }
  std::filesystem::path temp = path;
  temp.replace_extension("sql.tmp");
  auto write_failed = [&](int code) {
    ::unlink(temp.c_str());
    return std::unexpected(
        fmt::format("Couldn't write {}: {}", display_text(temp), os_error_text(code)));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return write_failed(errno);
  // A temporary file left by an earlier run keeps its mode through O_TRUNC.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    return write_failed(code);
  }
  if (auto written = write_and_close(fd, bytes, true); !written) {
    return write_failed(written.error());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(
        fmt::format("Couldn't finalise {}: {}", display_text(path), os_error_text(code)));
  }
  return {};
}

std::expected<void, int> write_export_file(const std::filesystem::path& path,
                                           std::string_view bytes) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A short name, whatever the length of the file's own; mkostemp makes it
  // exclusively, owner-only.
  std::string temp = (folder / ".qzt-export-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto fail = [&](int code) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(code);
  };
  if (auto written = write_and_close(fd, bytes, true); !written) return fail(written.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Makes the rename itself durable; a failure here changes nothing written.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace qzt
