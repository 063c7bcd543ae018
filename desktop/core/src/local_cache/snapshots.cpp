#include "local_cache/snapshots.h"

#include "db/row_reader.h"
#include "json/json.h"

namespace qzt {

DbResult<std::vector<ApiSnapshot>> list_snapshots(Db& db, std::string_view business_id) {
  return select_rows<ApiSnapshot>(
      db, "SELECT path, data_json FROM api_snapshots WHERE business_id = ?1 ORDER BY path",
      business_id, [](const Statement& row) -> DbResult<ApiSnapshot> {
        RowReader read(row);
        ApiSnapshot snapshot;
        snapshot.path = read.text();
        const std::string text = read.text();
        auto value = json::parse_value(text);
        if (value) snapshot.value = std::move(*value);
        return read.finish(std::move(snapshot));
      });
}

}  // namespace qzt
