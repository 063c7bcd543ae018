#include "backup/file_writes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace qzt
