#include "app/plugins/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <ranges>

namespace qzt::plugins {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel's own resolution follows

int open_flags(Want want) {
  switch (want) {
    case Want::Any:
      return O_PATH;
    case Want::File:
      return O_RDONLY | O_NONBLOCK | O_NOCTTY;
    case Want::Folder:
      return O_RDONLY | O_DIRECTORY;
  }
  return O_PATH;
}

std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find('/', start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string joined(auto&& parts) {
  std::string text;
  for (std::string_view part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

std::unexpected<NotOpened> failed(int code) {
  return std::unexpected(NotOpened{Refusal::None, code});
}
std::unexpected<NotOpened> refused(Refusal why) { return std::unexpected(NotOpened{why, 0}); }

// The components of an absolute link target after the one of the root's
// names that it starts with; none when it starts with none of them.
std::optional<std::vector<std::string>> below_root(
    std::string_view target, const std::vector<std::filesystem::path>& names) {
  std::vector<std::string> parts = components(target);
  std::erase(parts, ".");
  for (const auto& name : names) {
    std::vector<std::string> prefix = components(name.native());
    std::erase(prefix, ".");
    if (prefix.size() <= parts.size() &&
        std::ranges::equal(prefix, parts | std::views::take(prefix.size()))) {
      return std::vector<std::string>(parts.begin() + std::ssize(prefix), parts.end());
    }
  }
  return std::nullopt;
}

// openat2 that never follows a link and never leaves `folder`.
int open_link_free(int folder, const char* path, int flags) {
  struct open_how how {};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// False once the kernel said it has no openat2.
std::atomic<bool> kernel_opens_beneath{true};

// `parts` (no "." or "..") opened by the kernel: the first folder alone, to
// be compared with the fence, then the rest from it. Fails with ELOOP when a
// link is on the way, ENOSYS when the kernel can't.
std::expected<Opened, NotOpened> open_by_kernel(const Beneath& at,
                                                const std::vector<std::string>& parts, Want want) {
  const bool alone = parts.size() == 1;
  Fd first(
      open_link_free(at.root, parts[0].c_str(), alone ? open_flags(want) : O_PATH | O_DIRECTORY));
  if (!first) return failed(errno);
  struct stat info {};
  if (::fstat(first.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode) && at.fenced == file_id(info)) return refused(Refusal::Fenced);
  std::string path = joined(parts);
  if (alone) return Opened{std::move(first), std::move(path)};
  Fd rest(open_link_free(first.get(), path.c_str() + parts[0].size() + 1, open_flags(want)));
  if (!rest) return failed(errno);
  return Opened{std::move(rest), std::move(path)};
}

}  // namespace

std::expected<Opened, NotOpened> open_beneath(const Beneath& at, std::string_view relative,
                                              Want want) {
  const std::vector<std::string> parts = components(relative);
  // A path of more names than the walk goes folders deep takes the walk, so
  // that it is refused as too deep, or fails where it fails, as it would
  // with a link on the way.
  const bool plain = !parts.empty() && std::ssize(parts) <= kMaxDepth &&
                     std::ranges::none_of(parts, [](const std::string& part) {
                       return part == "." || part == "..";
                     });
  if (plain && kernel_opens_beneath.load(std::memory_order_relaxed)) {
    auto opened = open_by_kernel(at, parts, want);
    if (opened || opened.error().refusal != Refusal::None) return opened;
    // A link on the way (ELOOP) is the walk's; so is whatever a kernel, or a
    // filter before it, says when it can't take the call.
    const int code = opened.error().code;
    if (code == ENOSYS) kernel_opens_beneath.store(false, std::memory_order_relaxed);
    if (code != ELOOP && code != ENOSYS && code != EPERM && code != EINVAL && code != E2BIG &&
        code != EXDEV && code != EAGAIN) {
      return opened;
    }
  }
  return open_beneath_walk(at, relative, want);
}

std::expected<Opened, NotOpened> open_beneath_walk(const Beneath& at, std::string_view relative,
                                                   Want want) {
  struct Folder {
    Fd fd;
    std::string name;
  };
  // The folders below the root the walk stands in, outermost first: kMaxDepth at most.
  std::vector<Folder> way;
  const auto here = [&] { return way.empty() ? at.root : way.back().fd.get(); };
  std::deque<std::string> todo;
  for (std::string& part : components(relative)) todo.push_back(std::move(part));
  Fd last;  // the end of the walk when it is not a folder
  std::string last_name;
  int turns = 0;  // links followed, and names met again because they changed meanwhile

  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (way.empty()) return refused(Refusal::Outside);
      way.pop_back();
      continue;
    }
    // The file to be read is opened for reading at once; everything else,
    // and a link in the file's place, as itself.
    const bool reading = want == Want::File && todo.empty();
    Fd fd(::openat(here(), name.c_str(),
                   (reading ? open_flags(want) : O_PATH) | O_NOFOLLOW | O_CLOEXEC));
    bool as_itself = !reading;
    if (!fd && errno == ELOOP && reading) {
      fd.reset(::openat(here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      as_itself = true;
    }
    if (!fd) return failed(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed(errno);

    if (S_ISLNK(info.st_mode)) {
      if (++turns > kMaxLinks) return failed(ELOOP);
      std::array<char, PATH_MAX> buffer;
      const ssize_t n = ::readlinkat(fd.get(), "", buffer.data(), buffer.size());
      if (n < 0) return failed(errno);
      if (static_cast<size_t>(n) == buffer.size()) return failed(ENAMETOOLONG);
      const std::string_view target(buffer.data(), static_cast<size_t>(n));
      if (target.empty()) return failed(ENOENT);
      std::vector<std::string> parts = components(target);
      if (target.front() == '/') {
        auto below = below_root(target, at.names);
        if (!below) return refused(Refusal::Outside);
        way.clear();
        parts = std::move(*below);
      }
      todo.insert(todo.begin(), std::make_move_iterator(parts.begin()),
                  std::make_move_iterator(parts.end()));
      continue;
    }
    if (reading && as_itself) {  // a link when it was opened for reading, none now
      if (++turns > kMaxLinks) return failed(ELOOP);
      todo.push_front(std::move(name));
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (at.fenced == file_id(info)) return refused(Refusal::Fenced);
      if (std::ssize(way) == kMaxDepth) return refused(Refusal::TooDeep);
      way.push_back({std::move(fd), std::move(name)});
      continue;
    }
    if (!todo.empty()) return failed(ENOTDIR);
    last = std::move(fd);
    last_name = std::move(name);
  }

  std::vector<std::string_view> names;
  for (const Folder& folder : way) names.push_back(folder.name);
  if (last) {
    if (want == Want::Folder) return failed(ENOTDIR);
    names.push_back(last_name);
    return Opened{std::move(last), joined(names)};
  }
  Fd folder(::openat(here(), ".", open_flags(want) | O_CLOEXEC));
  if (!folder) return failed(errno);
  return Opened{std::move(folder), joined(names)};
}

}  // namespace qzt::plugins
