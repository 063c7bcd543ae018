// A user's encrypted store: key making and opening, and the second,
// read-only connection that reads snapshots beside the store's own.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// A new database key: 32 bytes from the OS random source as 64 lower-case
// hex digits. Ends the process when the random source fails.
std::string new_db_key();

// Two lower-case hex digits per byte, high nibble first.
std::string hex_encode(std::span<const unsigned char> bytes);

// Opens (creating when missing) the encrypted database file with its key,
// sets the connection up and brings the schema to the current version.
// Fails with BadKey when the key is not 64 hex digits, WrongKey when the
// file is not a database under this key, and Sqlite otherwise (also when the
// file is locked, read-only or on a full disk). Never changes a key or
// deletes a file.
DbResult<Db> open_db(const std::filesystem::path& path, std::string_view key);

// Opens a second connection to a store that open_db has set up, for reading
// only: the same key through the same encryption layer, temp data kept in
// memory, queries only, and no schema change. A read transaction on it sees
// one committed state of the store while the store's own connection goes on
// writing (the file is in WAL mode; a file that is not is refused with
// Sqlite, since a reader there would hold every writer up). Fails as open_db
// does for the key and the file; never creates a file.
DbResult<Db> open_snapshot_reader(const std::filesystem::path& path, std::string_view key);

}  // namespace qzt
