/*
 * Turns the text a page wants opened into a URI for the desktop's default handler, or into a
 * sentence saying why it is refused. shell_open passes its argument to openable_uri, which checks
 * the bytes first, sends a leading slash to folder_uri and judges the rest by scheme. Only a URI
 * that came back from there reaches the launcher. Nothing is kept between calls; the data folder
 * is opened anew for each path.
 */
#include "app/plugins/opener_plugin.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "app/app.h"
#include "app/plugins/data_scope.h"
#include "files.h"
#include "http/url.h"
#include "text/unicode.h"

namespace qzt::plugins {

namespace {

struct GFree {
  void operator()(char* p) const { g_free(p); }
};

// The scheme of an absolute URI ("https"), or empty when the text has none.
std::string scheme_of(std::string_view text) {
  size_t colon = text.find(':');
  // A leading colon counts as no scheme, as does no colon at all; openable_uri then answers ":x"
  // and "notes" alike as relative paths.
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = text.substr(0, colon);
  // A letter first, then letters, digits, '+', '-' or '.', so "docs/a:b" has no scheme: its slash
  // stands before the colon.
  auto ok = [](char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (!ok(scheme[i], i == 0)) return {};
  }
  // Lower case lets "HTTPS" match the plain comparisons in openable_uri.
  return ascii_lower(scheme);
}

// The folder is checked from a descriptor of the data folder, and what is
// handed on is the name of the way the descriptors went, with no link in it.
std::expected<std::string, std::string> folder_uri(std::string_view path,
                                                   const std::filesystem::path& data_dir) {
  auto scope = DataScope::open(data_dir);
  if (!scope) return std::unexpected(scope.error());
  auto opened = scope->open(path, Want::Any);
  if (!opened) {
    const Unreached& why = opened.error();
    // The scope's own refusal goes first; the error code is read only when there is none.
    if (!why.refused.empty()) return std::unexpected(why.refused);
    // ENOTDIR means that a file stands where the path needs a folder, so the path as a whole names
    // nothing.
    if (why.code == ENOENT || why.code == ENOTDIR) {
      return std::unexpected(fmt::format("{} doesn't exist.", path));
    }
    return std::unexpected(fmt::format("{} can't be reached: {}", path, errno_text(why.code)));
  }
  struct stat info {};
  // Asking the open descriptor, not the path, judges the very object that was opened, even if the
  // name has since passed to another.
  if (::fstat(opened->fd.get(), &info) != 0) {
    return std::unexpected(fmt::format("{} can't be reached: {}", path, errno_text(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(
        fmt::format("{} is a file; only folders and web addresses are opened.", path));
  }
  const std::filesystem::path folder = scope->absolute(*opened);
  std::unique_ptr<char, GFree> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  if (!uri) return std::unexpected(fmt::format("{} can't be named as an address.", path));
  return std::string(uri.get());
}

}  // namespace

std::expected<std::string, std::string> openable_uri(std::string_view target,
                                                     const std::filesystem::path& data_dir) {
  if (target.empty()) return std::unexpected("Nothing to open.");
  // Unsigned, because with a signed char the bytes of "é" would be negative and fall below 0x20.
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7F) {
      return std::unexpected("The address holds a control character.");
    }
  }
  // Comes before the path branch, so folder paths must be UTF-8 too, and the later messages quote
  // only valid text.
  if (!is_valid_utf8(target)) return std::unexpected("The address is not valid text.");
  if (target.front() == '/') return folder_uri(target, data_dir);
  const std::string scheme = scheme_of(target);
  if (scheme.empty()) return std::unexpected("Relative paths are not opened.");
  if (scheme == "http" || scheme == "https") {
    auto url = http::parse_url(target);
    if (!url) return std::unexpected(fmt::format("The web address is not valid: {}.", url.error()));
    // The address is written anew from the parsed URL rather than passed on as typed.
    return http::url_text(url->get());
  }
  if (scheme == "mailto" || scheme == "tel") {
    // The copy supplies the closing zero that GLib's C string needs and a string_view doesn't
    // promise.
    if (target.find_first_of(" \t") != std::string_view::npos ||
        !g_uri_is_valid(std::string(target).c_str(), G_URI_FLAGS_NONE, nullptr)) {
      return std::unexpected(fmt::format("The {} address is not valid.", scheme));
    }
    return std::string(target);
  }
  if (scheme == "file") return std::unexpected("Files are not opened; give a folder's path.");
  return std::unexpected(fmt::format("Addresses of the kind {}: are not opened.", scheme));
}

Answer shell_open(Job& job, std::string path) {
  auto uri = openable_uri(path, job.state().data_dir);
  if (!uri) return failure(uri.error());
  if (auto opened = job.app().launcher().open_uri(*uri); !opened) {
    return failure(fmt::format("Couldn't open {}: {}", path, opened.error()));
  }
  return null_answer();
}

}  // namespace qzt::plugins
