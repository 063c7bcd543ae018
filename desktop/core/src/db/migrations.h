// The schema of a user's store, built by numbered migrations; SQLite's
// user_version counts the migrations applied.
#pragma once

#include <span>

#include "db/sqlite.h"

namespace qzt {

// The SQL batch of each migration in order: migration N is element N - 1.
std::span<const char* const> migrations();

// Applies the migrations that the store's user_version has not counted yet,
// each in its own write transaction ("BEGIN IMMEDIATE") that also writes the
// new version. A failing migration is rolled back; the ones before it stay.
DbResult<> migrate(Db& db);

}  // namespace qzt
