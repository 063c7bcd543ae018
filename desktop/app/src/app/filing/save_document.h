// Filing a document the application produced (the till's receipt, a shift
// report, a page of the print window, a download from the interface), and
// the signed-in user's list of recent saves.
//
// None of these may be called while holding the session's store lock: each
// takes it itself, briefly (the lock is not re-entrant). They run in the
// caller's blocking job; several may run at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "saved_entry.h"

namespace qzt {

class App;

// The event sent to every window with the SavedEntry of a filed document.
inline constexpr char kFileSavedEvent[] = "qzt:file-saved";

struct DocumentToFile {
  std::string_view bytes;               // the content, written unchanged
  std::string suggested_name;           // may be empty; a folder part in it is ignored
  std::string default_ext;              // used when the suggested name has no usable extension
  std::optional<std::string> activity;  // a category key ("receipts"); decides when it names one
  std::optional<std::string> route;     // the interface page it came from ("/till")
  std::optional<std::string> title;
};

// Files the document under the settings in force (load_filing_settings): in
// its category's folder under the filing root, under the active business's
// folder and the month's when the settings group so, with a name that
// replaces no existing file (save_document_file). Then the entry goes first
// in the recent-saves list (signed in only) and, unless `quiet`, "qzt:file-
// saved" is sent with it. Fails with "Couldn't create folder {}: {}" or
// "Couldn't save {}: {}"; then nothing is recorded or sent. Whether to file
// at all (auto_save and the caller's own switch) is the caller's decision.
//
// Everything comes from the one copy of the session given (none: signed
// out): the settings, the business folder and the recent-saves list, so a
// change of user meanwhile never files one user's document in another's
// place. A caller that decides by the settings whether to file passes the
// copy it read them from.
std::expected<SavedEntry, std::string> save_document(App& app,
                                                     const std::optional<CurrentSession>& session,
                                                     const DocumentToFile& document, bool quiet);
// The same for one copy of the current session, taken now.
std::expected<SavedEntry, std::string> save_document(App& app, const DocumentToFile& document,
                                                     bool quiet);

// Puts the entry first in the signed-in user's recent-saves list (newest
// first, unique by exact path, at most 30), holding the store's lock from
// its read to its write so that concurrent saves lose nothing. Signed out,
// nothing is recorded. Never fails; a store failure is passed over.
void remember_saved_entry(AppState& state, const SavedEntry& entry);
// The same in the list of the given copy of a session.
void remember_saved_entry(const CurrentSession& session, const SavedEntry& entry);

// The signed-in user's recent-saves list as stored; empty when signed out,
// when there is none, or when it does not read.
std::vector<SavedEntry> recent_saves(AppState& state);

// Sends "qzt:file-saved" with the entry to every window; a failure to send
// is logged.
void announce_saved(App& app, const SavedEntry& entry);

}  // namespace qzt
