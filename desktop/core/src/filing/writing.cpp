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

// Creates the file only when nothing of that name is there: the descriptor,
// or the errno code.
std::expected<int, int> create_new(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno);
  return fd;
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

  std::filesystem::path path = folder / name;
  auto fd = create_new(path);
  for (int n = 2; !fd && fd.error() == EEXIST && n <= kLastNumber + 1; ++n) {
    const std::string candidate = n <= kLastNumber
                                      ? fmt::format("{}-{}{}", stem, n, extension)
                                      : fmt::format("{}-{}{}", stem, millis_now(), extension);
    path = folder / candidate;
    fd = create_new(path);
  }
  if (!fd) {
    return std::unexpected(
        fmt::format("Couldn't save {}: {}", display_text(path), os_error_text(fd.error())));
  }
  if (auto written = write_and_close(*fd, request.bytes, false); !written) {
    ::unlink(path.c_str());  // this call created it: nothing half-written stays
    return std::unexpected(
        fmt::format("Couldn't save {}: {}", display_text(path), os_error_text(written.error())));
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
