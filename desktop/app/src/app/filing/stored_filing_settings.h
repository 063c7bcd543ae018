// The filing settings in the application: the signed-in user's copy in the
// store ("device:filing") and the computer's "filing.json" in the data
// folder. Callers load them afresh each time; nothing caches them.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/state.h"
#include "filing/settings.h"

namespace qzt {

// The settings in force: signed in, the store copy when there is one that
// reads; else "filing.json" when it reads; else the default record. Never
// fails and reports nothing. Takes the store's lock itself for one read, so
// it must not be called while holding that lock (it is not re-entrant).
FilingSettings load_filing_settings(AppState& state);

// The same for the given copy of a session rather than the current one: its
// store's copy when there is one that reads, else "filing.json", else the
// default. For work that must take everything from one session (a backup).
FilingSettings load_filing_settings(const AppState& state, const CurrentSession& session);
// The same for a copy of the session taken earlier, or none when it was
// taken signed out: then "filing.json", else the default.
FilingSettings load_filing_settings(const AppState& state,
                                    const std::optional<CurrentSession>& session);

// Stores the settings whole. Signed in, the store copy first: when that
// write fails its text (db_error_text) is answered and neither copy changes.
// Then the same text replaces "filing.json" (owner-only); a failure of that
// write is logged and the save still answered done. Takes the store's lock
// itself, like load_filing_settings.
std::expected<void, std::string> save_filing_settings(AppState& state,
                                                      const FilingSettings& settings);

}  // namespace qzt
