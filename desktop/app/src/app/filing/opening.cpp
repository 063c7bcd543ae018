/*
 * Decides whether a path may be opened and then opens or reveals it through the launcher. The
 * check yields a resolved target, and the later steps work on that target rather than on the text
 * received. Recent saves widen the permitted places beyond the three bases, since a document may
 * have been written to a folder the user chose.
 */
#include "app/filing/opening.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>

#include "app/app.h"
#include "app/filing/save_document.h"
#include "app/filing/stored_filing_settings.h"
#include "files.h"
#include "filing/folders.h"
#include "filing/path_check.h"
#include "text/unicode.h"

namespace qzt {

namespace {

// "report.pdf" has one; "Receipts", ".hidden" and "2024-05" have none.
bool has_extension(const std::filesystem::path& path) {
  // The search starts at index 1 to skip a leading dot. Any later dot counts, so a missing "v1.2"
  // is not created as a folder.
  return path.filename().native().find('.', 1) != std::string::npos;
}

}  // namespace

std::optional<std::filesystem::path> filing_path_target(App& app, std::string_view path) {
  auto target = resolved_target(path);
  if (!target) return std::nullopt;
  AppState& state = app.state();
  const FilingSettings settings = load_filing_settings(state);
  const std::filesystem::path documents = documents_dir(state.data_dir);
  const std::array<std::filesystem::path, 3> bases = {resolve_root(settings, documents),
                                                      default_root(documents), state.data_dir};
  for (const auto& base : bases) {
    // A base that can't be resolved is compared in its plain form instead of being dropped.
    if (lies_within(*target, resolved_form(base).value_or(base))) return target;
  }
  const std::filesystem::path given{std::string(path)};
  // Saves are matched against the path as given, since entries hold unresolved paths, but the
  // answer is still the resolved target.
  for (const SavedEntry& entry : recent_saves(state)) {
    if (same_components(given, entry.path) || same_components(given, entry.folder)) return target;
  }
  return std::nullopt;
}

bool is_filing_path(App& app, std::string_view path) {
  return filing_path_target(app, path).has_value();
}

Answer filing_open_path(Job& job, std::string path, std::optional<bool> reveal) {
  App& app = job.app();
  const std::string trimmed(trim_white_space(path));
  auto target = filing_path_target(app, trimmed);
  if (!target) return failure(kOutsideLocationsText);
  struct stat info {};
  // lstat doesn't follow a final link, so a dangling link counts as present and no folder is
  // created for it.
  if (::lstat(target->c_str(), &info) != 0 && !has_extension(*target)) {
    if (auto made = create_folders(*target); !made) {
      return failure(fmt::format("Couldn't create {}: {}", trimmed, os_error_text(made.error())));
    }
    // What now stands there must still lie where the path seemed to lead.
    target = filing_path_target(app, trimmed);
    if (!target) return failure(kOutsideLocationsText);
  }
  // Asked afresh after any creation. A folder is never revealed: with reveal true it falls through
  // to open.
  const bool file = ::stat(target->c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (reveal.value_or(false) && file) {
    if (auto shown = app.launcher().reveal(*target); !shown) {
      return failure("Couldn't reveal file: " + shown.error());
    }
    return null_answer();
  }
  if (auto opened = app.launcher().open(*target); !opened) {
    return failure(fmt::format("Couldn't open {}: {}", trimmed, opened.error()));
  }
  return null_answer();
}

}  // namespace qzt
