/*
 * Loads and saves the filing settings, which live in two places: the signed-in user's store and a
 * file in the data folder. Loading tries the store, then the file, then the defaults, and passes
 * over a copy that is missing or doesn't parse. Saving writes the store first and then the file.
 */
#include "app/filing/stored_filing_settings.h"

#include "db/meta.h"
#include "db/meta_keys.h"
#include "files.h"
#include "log.h"

namespace qzt {

namespace {

// The computer's copy, else the default record.
FilingSettings computer_settings(const AppState& state) {
  if (auto text = read_regular_file(state.data_dir / kFilingSettingsFileName)) {
    if (auto settings = parse_filing_settings(*text)) return std::move(*settings);
  }
  return FilingSettings{};
}

}  // namespace

FilingSettings load_filing_settings(AppState& state) {
  return load_filing_settings(state, current_session(state));
}

FilingSettings load_filing_settings(const AppState& state,
                                    const std::optional<CurrentSession>& session) {
  if (session) return load_filing_settings(state, *session);
  return computer_settings(state);
}

FilingSettings load_filing_settings(const AppState& state, const CurrentSession& session) {
  // The lambda's scope releases the store lock before any parsing or file reading.
  auto stored = [&] {
    auto db = session.db.lock();
    return meta_get(*db, meta_key::kDeviceFiling);
  }();
  // The first test is for a failed read, the second for a key with no value; both fall back to the
  // computer's copy.
  if (stored && *stored) {
    if (auto settings = parse_filing_settings(**stored)) return std::move(*settings);
  }
  return computer_settings(state);
}

std::expected<void, std::string> save_filing_settings(AppState& state,
                                                      const FilingSettings& settings) {
  const std::string text = filing_settings_text(settings);
  if (auto session = current_session(state)) {
    auto db = session->db.lock();
    // A store failure returns here, before the file is touched, so the two copies don't part.
    if (auto stored = meta_set(*db, meta_key::kDeviceFiling, text); !stored) {
      return std::unexpected(db_error_text(stored.error()));
    }
  }
  // Like config.json: a link in the file's place is replaced, never written through.
  const auto path = state.data_dir / kFilingSettingsFileName;
  if (auto written = write_private_file(path, text); !written) {
    logger()->warn("the filing settings were not written to {}: {}", path.string(),
                   os_error_text(written.error()));
  }
  return {};
}

}  // namespace qzt
