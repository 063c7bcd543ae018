#include "filing/writing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "clock.h"
#include "files.h"
#include "filing/category.h"
#include "filing/folders.h"
#include "filing/names.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr int kLastNumber = 9999;

// The day "YYYY-MM-DD" of the save time, when its first 10 bytes are whole
// characters; else "today".
std::string day_of(std::string_view saved_at) {
  if (saved_at.size() >= 10 && is_valid_utf8(saved_at.substr(0, 10))) {
    return std::string(saved_at.substr(0, 10));
  }
  return "today";
}

int64_t millis_now() {
  auto since = process_clock().now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::unexpected<std::string> save_failure(const std::filesystem::path& path, int code) {
  return std::unexpected(
      fmt::format("Couldn't save {}: {}", display_text(path), os_error_text(code)));
}

// Where the file system can neither move without replacing nor link: the
// document is written under the name itself, created only when nothing of
// that name is there, and synced.
std::expected<void, int> write_new(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno);
  if (auto written = write_and_close(fd, bytes, true); !written) {
    ::unlink(path.c_str());  // this call created it: nothing half-written stays
    return written;
  }
  return {};
}

}  // namespace

std::expected<SavedEntry, std::string> save_document_file(const std::filesystem::path& root,
                                                          const FilingSettings& settings,
                                                          const FilingRequest& request) {
  const DocCategory category =
      classify_document(request.activity, request.route, request.suggested_name, request.title);
  const std::filesystem::path folder =
      category_folder(root, settings, request.business_name, category, month_of(request.saved_at));
  if (auto made = create_folders(folder); !made) {
    return std::unexpected(fmt::format("Couldn't create folder {}: {}", display_text(folder),
                                       os_error_text(made.error())));
  }
  const std::string default_name =
      fmt::format("{}-{}", category_key(category), day_of(request.saved_at));
  const std::string name =
      build_file_name(request.suggested_name, default_name, request.default_ext);
  // build_file_name always gives a dot: the number goes before the last one.
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view extension = std::string_view(name).substr(dot);

  // Takes the first free name with `take`, which answers EEXIST for a taken
  // one; the path it ends on.
  std::filesystem::path path;
  auto first_free = [&](auto take) {
    path = folder / name;
    auto taken = take(path);
    for (int n = 2; !taken && taken.error() == EEXIST && n <= kLastNumber + 1; ++n) {
      path = folder / (n <= kLastNumber ? fmt::format("{}-{}{}", stem, n, extension)
                                        : fmt::format("{}-{}{}", stem, millis_now(), extension));
      taken = take(path);
    }
    return taken;
  };
  // What an earlier filing that was ended before its move left here.
  temp_file_sweeps().sweep(folder);
  // The document is whole on the disk before it takes its name, so neither a
  // reader nor a power cut finds part of it there.
  auto temp = create_temp_file(folder, 0666);
  if (!temp) return save_failure(folder / name, temp.error());
  if (auto written = write_and_close(temp->fd, request.bytes, true); !written) {
    ::unlink(temp->path.c_str());
    return save_failure(folder / name, written.error());
  }
  auto placed = first_free(
      [&](const std::filesystem::path& to) { return move_without_replacing(temp->path, to); });
  if (!placed) ::unlink(temp->path.c_str());
  if (!placed && placed.error() == EOPNOTSUPP) {
    placed =
        first_free([&](const std::filesystem::path& to) { return write_new(to, request.bytes); });
  }
  if (!placed) return save_failure(path, placed.error());
  // Until the folder is synced a power cut can take the name back.
  if (auto synced = sync_folder(folder); !synced && synced.error() != EINVAL) {
    ::unlink(path.c_str());
    return save_failure(path, synced.error());
  }
  return SavedEntry{display_text(path),
                    display_text(folder),
                    display_text(path.filename()),
                    std::string(category_key(category)),
                    category_folder_name(settings, category),
                    request.bytes.size(),
                    request.saved_at};
}

}  // namespace qzt
