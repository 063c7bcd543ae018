/*
 * Files a produced document and keeps the signed-in user's recent saves. The order is fixed: the
 * file is written first, then listed, then announced, so a failed write leaves no entry and sends
 * no event. Overloads without a session take a copy of the current one and hand over to those that
 * work on the copy given.
 */
#include "app/filing/save_document.h"

#include "app/app.h"
#include "app/filing/stored_filing_settings.h"
#include "filing/folders.h"
#include "filing/recent.h"
#include "filing/writing.h"
#include "json/json.h"
#include "log.h"
#include "timefmt.h"

namespace qzt {

std::expected<SavedEntry, std::string> save_document(App& app,
                                                     const std::optional<CurrentSession>& session,
                                                     const DocumentToFile& document, bool quiet) {
  AppState& state = app.state();
  const FilingSettings settings = load_filing_settings(state, session);
  const std::filesystem::path root = resolve_root(settings, documents_dir(state.data_dir));
  std::optional<std::string> business_name;
  // Signed out, or before a business is picked, the request carries no business name.
  if (session && session->business) business_name = session->business->name;
  FilingRequest request{document.bytes, document.suggested_name, document.default_ext,
                        now_rfc3339(),  document.activity,       document.route,
                        document.title, std::move(business_name)};
  auto entry = save_document_file(root, settings, request);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (session) remember_saved_entry(*session, *entry);
  if (!quiet) announce_saved(app, *entry);
  return entry;
}

std::expected<SavedEntry, std::string> save_document(App& app, const DocumentToFile& document,
                                                     bool quiet) {
  return save_document(app, current_session(app.state()), document, quiet);
}

void remember_saved_entry(AppState& state, const SavedEntry& entry) {
  if (auto session = current_session(state)) remember_saved_entry(*session, entry);
}

void remember_saved_entry(const CurrentSession& session, const SavedEntry& entry) {
  // The lock is held across the whole call, because adding an entry reads the list and writes it
  // back.
  auto db = session.db.lock();
  put_recent_save(*db, entry);
}

std::vector<SavedEntry> recent_saves(AppState& state) {
  auto session = current_session(state);
  if (!session) return {};
  auto db = session->db.lock();
  return read_recent_saves(*db);
}

void announce_saved(App& app, const SavedEntry& entry) {
  // emit answers a reason only when the event was refused. The document is already on disk by
  // then, so this is logged and not returned.
  if (auto refused = app.shell().emit(kFileSavedEvent, json::write(entry))) {
    logger()->warn("the event {} was not sent: {}", kFileSavedEvent, *refused);
  }
}

}  // namespace qzt
