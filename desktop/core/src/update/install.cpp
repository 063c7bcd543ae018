/*
 * Swaps in a new program file so that its path names either the whole old file or the whole new
 * one. Ownership is checked before anything is written, and every failure up to the rename removes
 * the temporary file.
 */
#include "update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"

namespace qzt::update {

std::expected<void, std::string> check_installable(const std::filesystem::path& program,
                                                   uid_t user) {
  struct stat file_info {};
  struct stat folder_info {};
  // lstat does not follow a link, so a symlinked program is refused; stat judges a linked folder
  // by its target.
  if (user == 0 || ::lstat(program.c_str(), &file_info) != 0 || !S_ISREG(file_info.st_mode) ||
      file_info.st_uid != user || ::stat(program.parent_path().c_str(), &folder_info) != 0 ||
      !S_ISDIR(folder_info.st_mode) || folder_info.st_uid != user) {
    return std::unexpected(kPackageManagerText);
  }
  return {};
}

std::expected<void, std::string> install_program(const std::filesystem::path& program,
                                                 std::string_view bytes, uid_t user) {
  if (auto ok = check_installable(program, user); !ok) return ok;
  const std::filesystem::path folder = program.parent_path();
  struct stat file_info {};
  if (::lstat(program.c_str(), &file_info) != 0) return std::unexpected(kPackageManagerText);
  auto failed = [](int code) {
    return std::unexpected(fmt::format("Couldn't install the update: {}", errno_text(code)));
  };
  // The same folder means the same file system, which rename needs. mkostemp fills in the X's in
  // place.
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // The code arrives by value, before close and unlink can change errno.
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return failed(code);
  };
  // mkostemp creates the file with mode 0600, which could not be executed.
  if (::fchmod(fd, file_info.st_mode & 07777) != 0) return abandon(errno);
  if (!write_all(fd, bytes)) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  // After a failed close the descriptor must not be closed again, so abandon is not used.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return failed(code);
  }
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return failed(code);
  }
  // The rename is durable once the folder is synced. Should that fail, a
  // power cut at worst leaves the old program, which offers the update again.
  (void)sync_folder(folder);
  return {};
}

}  // namespace qzt::update
