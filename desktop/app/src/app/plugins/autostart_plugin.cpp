/*
 * Turns start at login on and off by writing, deleting or looking for one desktop entry file. The
 * three command handlers at the end resolve the folder with folder_of() and pass it to functions
 * that work on plain paths and know nothing of jobs. No state is kept between calls: the file on
 * disk is the only record, so a change made outside the program shows in the next check.
 */
#include "app/plugins/autostart_plugin.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app.h"
#include "app/plugins/plugin_host.h"
#include "build_config.h"
#include "files.h"
#include "text/unicode.h"

namespace qzt::plugins {

namespace {

// Enabling, disabling and checking all build the name here; if they differed, an entry could be
// written that is never found again.
std::string entry_name() { return std::string(build::kAppIdentifier) + ".desktop"; }

// A folder from the host's settings wins over the environment, and is used as given, without the
// absolute-path test.
std::expected<std::filesystem::path, std::string> folder_of(Job& job) {
  const auto& configured = host_of(job.app()).settings().autostart_dir;
  if (configured) return *configured;
  if (auto dir = xdg_autostart_dir()) return *dir;
  return std::unexpected("Start with the system is unavailable: no home folder is set.");
}

std::string failed(std::string_view what, int code) {
  return fmt::format("Couldn't {} start with the system: {}", what, errno_text(code));
}

// Creates the folder and its missing parents, owner-only.
bool make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; it then counts as not a folder
  // and creation is tried.
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir && !make_dirs(dir.parent_path())) {
    return false;
  }
  // EEXIST covers a folder that someone else made since the test above. On false, errno still
  // holds the reason, which enable_autostart() reports.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::optional<std::filesystem::path> xdg_autostart_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  return std::nullopt;
}

std::optional<std::string> desktop_exec_argument(const std::filesystem::path& program) {
  const std::string& text = program.native();
  if (!is_valid_utf8(text)) return std::nullopt;
  // The quoting rule of the Exec key.
  std::string quoted = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Compared as unsigned, since a UTF-8 byte of 0x80 or more could be negative as a char and
    // would be refused as a control character.
    if ((u < 0x20 && c != '\n' && c != '\t' && c != '\r') || u == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent, not a field code
    quoted += c;
  }
  quoted += '"';
  // The string escapes, applied to the value as a whole.
  std::string out;
  // This must run after the quoting, as a reader undoes the two layers in reverse. A `$` in the
  // path became `\$` above and leaves here as `\\$`; a single backslash ends up as four.
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program) {
  if (program.empty() || !program.is_absolute()) {
    return std::unexpected("Start with the system is unavailable: the program's path is unknown.");
  }
  auto exec = desktop_exec_argument(program);
  if (!exec) {
    return std::unexpected(
        "Start with the system is unavailable: the program's path can't be written in an entry.");
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n",
      build::kProductName, *exec);
}

std::expected<void, std::string> enable_autostart(const std::filesystem::path& dir,
                                                  const std::filesystem::path& program) {
  // Built before the disk is touched, so an unusable program path leaves folders and any earlier
  // entry as they were.
  auto entry = autostart_entry(program);
  if (!entry) return std::unexpected(entry.error());
  if (!make_dirs(dir)) return std::unexpected(failed("turn on", errno));
  // Written beside its place and renamed over it, so the session never reads
  // half an entry.
  std::string temp = (dir / ("." + entry_name() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed("turn on", errno));
  // The code comes in by value, so errno is read before close and unlink can change it.
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(failed("turn on", code));
  };
  if (!write_all(fd, *entry)) return abandon(errno);
  // The content is flushed before the rename, so a crash can't leave the final name on an empty or
  // partial file.
  if (::fsync(fd) != 0) return abandon(errno);
  ::close(fd);
  if (::rename(temp.c_str(), (dir / entry_name()).c_str()) != 0) {
    // The descriptor is already closed here, so abandon() would close it twice.
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failed("turn on", code));
  }
  return {};
}

std::expected<void, std::string> disable_autostart(const std::filesystem::path& dir) {
  if (::unlink((dir / entry_name()).c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(failed("turn off", errno));
  }
  return {};
}

bool autostart_enabled(const std::filesystem::path& dir) {
  struct stat info {};
  // Only presence is tested, not content: an entry naming another program still counts as enabled.
  // A folder of that name, or a stat failure, gives false.
  return ::stat((dir / entry_name()).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Answer autostart_enable(Job& job) {
  auto dir = folder_of(job);
  if (!dir) return failure(dir.error());
  if (auto done = enable_autostart(*dir, host_of(job.app()).settings().program); !done) {
    return failure(done.error());
  }
  return null_answer();
}

Answer autostart_disable(Job& job) {
  auto dir = folder_of(job);
  if (!dir) return failure(dir.error());
  if (auto done = disable_autostart(*dir); !done) return failure(done.error());
  return null_answer();
}

Answer autostart_is_enabled(Job& job) {
  auto dir = folder_of(job);
  if (!dir) return failure(dir.error());
  return json::write(autostart_enabled(*dir));
}

}  // namespace qzt::plugins
