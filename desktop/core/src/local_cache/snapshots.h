// Cached answers of the web interface, one per business and API path, in
// `api_snapshots`. The values go out with the SQL backups and come back to
// the interface after an import.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace qzt {

// One cached answer.
struct ApiSnapshot {
  std::string path;
  nlohmann::json value;  // null when the stored text is not JSON
  bool operator==(const ApiSnapshot&) const = default;
};

// Every snapshot of the business, ordered by path (byte order), each value
// parsed from its stored text; a text that does not parse gives null and the
// snapshot is still listed. A column of the wrong storage class fails the
// whole list. Runs under the caller's store lock; the SQL backup import
// hands the result back to the interface as [path, value] pairs.
DbResult<std::vector<ApiSnapshot>> list_snapshots(Db& db, std::string_view business_id);

}  // namespace qzt
