#include "local_cache/remap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/mirror_rows.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/row_reader.h"
#include "json/string_replace.h"
#include "log.h"
#include "outbox/outbox.h"
#include "outbox/provisional_id.h"
#include "outbox/row_writes.h"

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

// Gives the business's row of `table` the new id. When a row with the new id
// is already there, it is kept and the old row goes, so the remap can go on.
DbResult<> rename_row(Db& db, std::string_view table, std::string_view business_id,
                      const Ids& ids) {
  const std::string t(table);
  if (auto ok = run_bound(db,
                          "DELETE FROM " + t +
                              " WHERE business_id = ?2 AND id = ?3 AND EXISTS"
                              " (SELECT 1 FROM " +
                              t + " WHERE id = ?1)",
                          ids.new_id, business_id, ids.old_id);
      !ok) {
    return ok;
  }
  return run_bound(db, "UPDATE " + t + " SET id = ?1 WHERE business_id = ?2 AND id = ?3",
                   ids.new_id, business_id, ids.old_id);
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
      return run_bound(
          db, "UPDATE products SET image_thumb_url = ?1 WHERE business_id = ?2 AND id = ?3", *image,
          business_id, ids.new_id);
    }
    return {};
  }
  if (is_provisional_customer_id(ids.old_id)) {
    if (auto ok = run_bound(db, "DELETE FROM customers WHERE business_id = ?1 AND id = ?2",
                            business_id, ids.old_id);
        !ok) {
      return ok;
    }
    return upsert_customer_json(db, business_id, record);
  }
  return {};
}

struct OutboxRow {
  int64_t id = 0;
  std::string path;
  std::string payload_json;
};

DbResult<> rewrite_outbox(Db& db, std::string_view business_id, const Ids& ids) {
  auto select = db.cached(
      "SELECT id, path, payload_json FROM outbox WHERE business_id = ?1 AND"
      " (path LIKE ?2 OR payload_json LIKE ?3)");
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, ids.path_pattern).bind(3, ids.text_pattern);
  auto rows = collect_rows<OutboxRow>(*select, [](const Statement& row) {
    RowReader read(row);
    OutboxRow out;
    out.id = read.integer();
    out.path = read.text();
    out.payload_json = read.text();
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

struct LinesRow {
  std::string key;
  std::string lines_json;
};

// The line arrays of till sales or held tickets: `select` reads (key,
// lines_json) with ?1 business and ?2 pattern, `update` writes ?1 lines for
// ?2 business and ?3 key.
DbResult<> rewrite_lines(Db& db, std::string_view business_id, const Ids& ids,
                         std::string_view select_sql, std::string_view update_sql) {
  auto select = db.cached(select_sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, ids.text_pattern);
  auto rows = collect_rows<LinesRow>(*select, [](const Statement& row) {
    RowReader read(row);
    LinesRow out;
    out.key = read.text();
    out.lines_json = read.text();
    return read.finish(std::move(out));
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto update = db.cached(update_sql);
  if (!update) return std::unexpected(update.error());
  for (const LinesRow& row : *rows) {
    update->bind(1, replace_json_string(row.lines_json, ids.old_id, ids.new_id))
        .bind(2, business_id)
        .bind(3, row.key);
    if (auto ran = update->run(); !ran) return ran;
    if (auto reset = update->reset(); !reset) return reset;
  }
  return {};
}

DbResult<> remap_in(Db& db, std::string_view business_id, const Ids& ids,
                    const nlohmann::json* record, std::string_view at) {
  if (auto ok = meta_set(db, meta_key::id_map(ids.old_id), ids.new_id); !ok) return ok;
  const auto image = old_image(db, business_id, ids.old_id);
  if (auto ok = rename_row(db, "products", business_id, ids); !ok) return ok;
  if (record != nullptr) {
    if (auto ok = write_record(db, business_id, ids, *record, image); !ok) return ok;
  } else if (auto ok = rename_row(db, "customers", business_id, ids); !ok) {
    return ok;
  }
  if (auto ok =
          run_bound(db, "DELETE FROM local_overrides WHERE business_id = ?1 AND entity_id = ?2",
                    business_id, ids.old_id);
      !ok) {
    return ok;
  }
  if (auto ok = rewrite_outbox(db, business_id, ids); !ok) return ok;
  if (auto ok = rewrite_lines(
          db, business_id, ids,
          "SELECT client_ref, lines_json FROM sales WHERE business_id = ?1 AND lines_json LIKE ?2",
          "UPDATE sales SET lines_json = ?1 WHERE business_id = ?2 AND client_ref = ?3");
      !ok) {
    return ok;
  }
  if (auto ok = rewrite_lines(
          db, business_id, ids,
          "SELECT id, lines_json FROM held_sales WHERE business_id = ?1 AND lines_json LIKE ?2",
          "UPDATE held_sales SET lines_json = ?1 WHERE business_id = ?2 AND id = ?3");
      !ok) {
    return ok;
  }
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
