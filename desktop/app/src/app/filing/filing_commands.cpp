/*
 * Runs the interface's filing commands as jobs: each takes the session and settings, touches the
 * disk, and answers JSON or a failure text. Commands that need several facts about a user take one
 * session copy and pass it down, so a sign-in halfway can't mix two users' settings and folders.
 * Two commands write documents: one lets save_document choose the place under the filing root, the
 * other writes to a given path and then does the recording and announcing itself.
 */
#include "app/filing/filing_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "app/app.h"
#include "app/filing/save_document.h"
#include "app/filing/status_of.h"
#include "app/filing/stored_filing_settings.h"
#include "files.h"
#include "filing/category.h"
#include "filing/folders.h"
#include "json/json.h"
#include "timefmt.h"

namespace qzt {

namespace {

// The view borrows the vector's storage, so the bytes must stay alive and unchanged until the
// write that uses it has returned.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Answer status_answer(App& app) { return json_answer(json::write(filing_status_of(app))); }

// The root and the twelve category folders, for the active business of the
// session copy the settings came from and the current UTC month.
std::expected<void, std::string> create_category_folders(
    App& app, const std::optional<CurrentSession>& session, const FilingSettings& settings) {
  AppState& state = app.state();
  std::optional<std::string> business_name;
  // Without a session or an active business the name stays none, and the folders are made without
  // one.
  if (session && session->business) business_name = session->business->name;
  auto made = ensure_category_folders(resolve_root(settings, documents_dir(state.data_dir)),
                                      settings, business_name, month_of(now_rfc3339()));
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

}  // namespace

Answer filing_status(Job& job) { return status_answer(job.app()); }

Answer filing_save_settings(Job& job, FilingSettings settings, std::optional<bool> create_folders) {
  if (auto saved = save_filing_settings(job.state(), settings); !saved) {
    return failure(std::move(saved.error()));
  }
  // A missing flag counts as true, but auto_save still decides: with auto_save off, even an
  // explicit true creates nothing.
  if (create_folders.value_or(true) && settings.auto_save) {
    // The folders follow the settings just passed in, not a reload; the session copy supplies the
    // business name.
    if (auto made = create_category_folders(job.app(), current_session(job.state()), settings);
        !made) {
      return failure(std::move(made.error()));
    }
  }
  return status_answer(job.app());
}

Answer filing_ensure_folders(Job& job) {
  // One copy of the session gives the settings and the business folder.
  const auto session = current_session(job.state());
  if (auto made =
          create_category_folders(job.app(), session, load_filing_settings(job.state(), session));
      !made) {
    return failure(std::move(made.error()));
  }
  return status_answer(job.app());
}

Answer filing_save_document(Job& job, std::vector<uint8_t> bytes, std::string suggested_name,
                            std::optional<std::string> default_ext,
                            std::optional<std::string> activity, std::optional<std::string> route,
                            std::optional<std::string> title, std::optional<bool> force) {
  // One copy of the session decides and files, so the settings asked and the
  // folders, business and list used are one user's.
  const auto session = current_session(job.state());
  const FilingSettings settings = load_filing_settings(job.state(), session);
  // Without force both switches must be on: auto_save on with save_downloads off answers null, and
  // so does the reverse. With force true neither is looked at.
  if (!force.value_or(false) && !(settings.auto_save && settings.save_downloads)) {
    return null_answer();
  }
  // The final false means not quiet, so a successful filing also sends the saved event.
  auto entry = save_document(
      job.app(), session,
      DocumentToFile{as_text(bytes), std::move(suggested_name), default_ext.value_or("bin"),
                     std::move(activity), std::move(route), std::move(title)},
      false);
  if (!entry) return failure(std::move(entry.error()));
  return json_answer(json::write(*entry));
}

Answer filing_write_explicit(Job& job, std::string path, std::vector<uint8_t> bytes,
                             std::optional<std::string> activity) {
  if (path.empty()) return failure("No destination path given.");
  const std::filesystem::path target{path};
  const std::filesystem::path parent = target.parent_path();
  // A bare file name has no folder to create, and "/" none above it.
  if (!parent.empty() && parent != target) {
    if (auto made = create_folders(parent); !made) {
      return failure("Couldn't create folder: " + os_error_text(made.error()));
    }
  }
  if (auto written = replace_file(target, as_text(bytes), 0666); !written) {
    return failure(fmt::format("Couldn't save {}: {}", path, os_error_text(written.error())));
  }
  // A path ending in a slash has no file name; "document" then stands in for classifying and for
  // the entry.
  const std::string filename = target.has_filename() ? display_text(target.filename()) : "document";
  // The category rests on the activity and the file name, as this command receives no route or
  // title. It labels the entry and doesn't move the file.
  const DocCategory category = classify_document(activity, std::nullopt, filename, std::nullopt);
  // One copy of the session names the folder and lists the file.
  const auto session = current_session(job.state());
  const FilingSettings settings = load_filing_settings(job.state(), session);
  // The path is kept exactly as given, because filing_path_target later compares it with the path
  // it is asked to open.
  const SavedEntry entry{path,
                         display_text(parent),
                         filename,
                         std::string(category_key(category)),
                         category_folder_name(settings, category),
                         bytes.size(),
                         now_rfc3339()};
  // Signed out there is no list to record in, but the event below is still sent.
  if (session) remember_saved_entry(*session, entry);
  announce_saved(job.app(), entry);
  return json_answer(json::write(entry));
}

}  // namespace qzt
