#include "local_cache/remap.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/mirror_rows.h"
#include "catalog/mirror_writes.h"
#include "catalog/queued_sales.h"
#include "db/columns.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/row_reader.h"
#include "json/json_text.h"
#include "json/string_replace.h"
#include "log.h"
#include "outbox/row_writes.h"
#include "provisional_id.h"
#include "till/held_rows.h"
#include "till/sale_rows.h"

namespace qzt {

namespace {

// The old and new ids, and the LIKE patterns that preselect the rows that
// may hold the old one: in a path as it is, in JSON text as the writer
// escapes it.
struct Ids {
  std::string old_id, new_id;
  std::string path_pattern;  // "%" + old id + "%"
  std::string text_pattern;  // "%" + the old id's JSON string without its quotes + "%"
};

Ids ids_of(std::string_view old_id, std::string_view new_id) {
  Ids ids;
  ids.old_id = std::string(old_id);
  ids.new_id = std::string(new_id);
  const std::string old_string = json_text(nlohmann::json(ids.old_id));
  ids.path_pattern = "%" + ids.old_id + "%";
  ids.text_pattern = "%" + old_string.substr(1, old_string.size() - 2) + "%";
  return ids;
}

// The old product's image; none without a row, for NULL, or when the lookup
// fails (the image is a nicety, never a reason to fail the remap).
std::optional<std::string> old_image(Db& db, std::string_view business_id,
                                     std::string_view old_id) {
  auto select =
      db.cached("SELECT image_thumb_url FROM products WHERE business_id = ?1 AND id = ?2");
  if (!select) return std::nullopt;
  auto row = select->bind(1, business_id).bind(2, old_id).step();
  if (!row || !*row) return std::nullopt;
  auto image = select->optional_text(0);
  return image ? *image : std::nullopt;
}

bool is_product_record(const Ids& ids, const nlohmann::json& record) {
  return is_provisional_product_id(ids.old_id) ||
         (record.is_object() && record.contains("price_minor"));
}

DbResult<> write_record(Db& db, std::string_view business_id, const Ids& ids,
                        const nlohmann::json& record, const std::optional<std::string>& image) {
  if (is_product_record(ids, record)) {
    if (auto ok = upsert_product_json(db, business_id, record); !ok) return ok;
    // An image embedded while offline outlives a server record without one.
    if (image && image->starts_with("data:") && !json_str_field(record, "image_thumb_url")) {
      return set_product_image(db, business_id, ids.new_id, *image);
    }
    return {};
  }
  if (is_provisional_customer_id(ids.old_id)) {
    if (auto ok = remove_customer(db, business_id, ids.old_id); !ok) return ok;
    return upsert_customer_json(db, business_id, record);
  }
  return {};
}

// What the rewrite reads of a row: its id, path and payload.
constexpr auto kRewrittenColumns = std::make_tuple(
    column_as(kOutboxColumns, &OutboxRow::id), column_as(kOutboxColumns, &OutboxRow::path),
    column_as(kOutboxColumns, &OutboxRow::payload_json));

DbResult<> rewrite_outbox(Db& db, std::string_view business_id, const Ids& ids) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM outbox WHERE business_id = ?1 AND (path LIKE ?2 OR payload_json LIKE ?3)",
      select_list(kRewrittenColumns, "", ""));
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, ids.path_pattern).bind(3, ids.text_pattern);
  auto rows = collect_rows<OutboxRow>(*select, [](const Statement& row) {
    RowReader read(row);
    OutboxRow out;
    read_selected(read, out, kRewrittenColumns);
    return read.finish(std::move(out));
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const OutboxRow& row : *rows) {
    if (auto ran = rewrite_row(
            db, row.id, with_id_replaced(row.path, row.payload_json, ids.old_id, ids.new_id));
        !ran) {
      return ran;
    }
  }
  return {};
}

DbResult<> remap_in(Db& db, std::string_view business_id, const Ids& ids,
                    const nlohmann::json* record, std::string_view at) {
  if (auto ok = meta_set(db, meta_key::id_map(ids.old_id), ids.new_id); !ok) return ok;
  const auto image = old_image(db, business_id, ids.old_id);
  if (auto ok = rename_product(db, business_id, ids.old_id, ids.new_id); !ok) return ok;
  if (record != nullptr) {
    if (auto ok = write_record(db, business_id, ids, *record, image); !ok) return ok;
  } else if (auto ok = rename_customer(db, business_id, ids.old_id, ids.new_id); !ok) {
    return ok;
  }
  if (auto ok =
          run_bound(db, "DELETE FROM local_overrides WHERE business_id = ?1 AND entity_id = ?2",
                    business_id, ids.old_id);
      !ok) {
    return ok;
  }
  if (auto ok = rewrite_outbox(db, business_id, ids); !ok) return ok;
  // The line arrays of till sales and held tickets name the id as a whole
  // JSON string.
  const auto renamed = [&](std::string_view lines_json) {
    return replace_json_string(lines_json, ids.old_id, ids.new_id);
  };
  if (auto ok = rewrite_sale_lines(db, business_id, ids.text_pattern, renamed); !ok) return ok;
  if (auto ok = rewrite_held_lines(db, business_id, ids.text_pattern, renamed); !ok) return ok;
  // The server's stock does not count the till sales still queued; without a
  // record the row keeps the stock it had under the old id.
  if (record != nullptr) {
    auto queued = queued_sale_qty(db, business_id, ids.new_id);
    if (!queued) return std::unexpected(std::move(queued.error()));
    if (auto ok = lower_tracked_stock(db, business_id, ids.new_id, *queued); !ok) return ok;
  }
  if (auto noted = meta_set(db, meta_key::kLastLocalWriteAt, at); !noted) {
    logger()->warn("remap: last_local_write_at not stored: {}", db_error_text(noted.error()));
  }
  return {};
}

}  // namespace

bool fits_lookup_patterns(std::string_view old_id) {
  const Ids ids = ids_of(old_id, "");
  return ids.path_pattern.size() <= kLikePatternLimit &&
         ids.text_pattern.size() <= kLikePatternLimit;
}

DbResult<> remap_local_id(Db& db, std::string_view business_id, std::string_view old_id,
                          std::string_view new_id, const std::optional<nlohmann::json>& record,
                          std::string_view at) {
  if (old_id.empty() || new_id.empty() || old_id == new_id) return {};
  const Ids ids = ids_of(old_id, new_id);
  const nlohmann::json* given = record && !record->is_null() ? &*record : nullptr;
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto ok = remap_in(db, business_id, ids, given, at); !ok) return ok;  // rolled back
  return tx->commit();
}

}  // namespace qzt
