/*
 * Gathers the filing status from the settings, the session and the recent saves, reading each
 * separately. The root is worked out first, because the folder list depends on it.
 */
#include "app/filing/status_of.h"

#include "app/app.h"
#include "app/filing/save_document.h"
#include "app/filing/stored_filing_settings.h"
#include "files.h"
#include "filing/folders.h"
#include "timefmt.h"

namespace qzt {

FilingStatus filing_status_of(App& app) {
  AppState& state = app.state();
  FilingStatus status;
  status.settings = load_filing_settings(state);
  const std::filesystem::path documents = documents_dir(state.data_dir);
  const std::filesystem::path root = resolve_root(status.settings, documents);
  // The name stays none without an active business, and the folders below are then listed without
  // it.
  if (auto session = current_session(state); session && session->business) {
    status.business_name = session->business->name;
  }
  status.folders =
      list_category_folders(root, status.settings, status.business_name, month_of(now_rfc3339()));
  status.recent = recent_saves(state);
  status.resolved_root = display_text(root);
  status.default_root = display_text(default_root(documents));
  return status;
}

}  // namespace qzt
