// The server's own ids that look provisional. An id of the server's catalog
// that begins "local-" is the server's id: no remap will ever give it
// another, so "id_map:" + the id maps it to itself and the push sends the
// rows that name it instead of waiting for a remap that never comes.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"

namespace qzt {

// Writes "id_map:" + id = id for each id that has no mapping yet; a mapping
// the remap wrote stays. Runs inside the caller's transaction.
DbResult<> map_own_provisional_ids(Db& db, const std::vector<std::string>& ids);

}  // namespace qzt
