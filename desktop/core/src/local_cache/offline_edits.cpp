/*
 * Applies a single product or customer write to the mirror's rows and then settles that entity's
 * row in `local_overrides`. A change takes the id from the record, writes the mirror row, keeps or
 * clears the override and last sets the catalog's business id; a deletion goes from the mirror row
 * to the override. Both ways of changing a product run through one template and differ only in
 * where the queued quantity comes from. A failing step ends the operation, and no transaction is
 * opened here, so a caller that needs all or nothing must hold one.
 */
#include "local_cache/offline_edits.h"

#include <string>

#include "catalog/mirror_rows.h"
#include "catalog/mirror_writes.h"
#include "catalog/queued_sales.h"
#include "db/columns.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json_text.h"
#include "local_cache/overrides.h"

namespace qzt {

namespace {

// The entity kinds of the overrides.
constexpr std::string_view kProductKind = "product";
constexpr std::string_view kCustomerKind = "customer";

// The entity's override, replacing the one it had.
DbResult<> keep_override(Db& db, const OverrideRow& row) {
  // The text is built on the first call and reused. The conflict clause matches the table's key,
  // so an "upsert" followed by a "delete" of the same entity leaves one row, with op "delete" and
  // a NULL data_json.
  static const std::string sql =
      insert_sql("", kOverridesTable, inserted_names(kOverrideColumns)) +
      "\nON CONFLICT(business_id, entity_kind, entity_id) DO UPDATE SET op = excluded.op,"
      " data_json = excluded.data_json, updated_at = excluded.updated_at";
  return insert_row(db, sql, row, kOverrideColumns);
}

DbResult<> clear_override(Db& db, std::string_view kind, std::string_view business_id,
                          std::string_view id) {
  // The kind is part of the match, so a product and a customer that share an id do not clear each
  // other's override.
  return run_bound(db,
                   "DELETE FROM local_overrides WHERE business_id = ?1 AND entity_kind = ?2"
                   " AND entity_id = ?3",
                   business_id, kind, id);
}

// An offline change keeps the record; an online one clears what was kept.
DbResult<> keep_or_clear_upsert(Db& db, std::string_view kind, std::string_view business_id,
                                std::string_view id, const nlohmann::json& record, bool offline,
                                std::string_view updated_at) {
  if (!offline) return clear_override(db, kind, business_id, id);
  return keep_override(db, {std::string(business_id), std::string(kind), std::string(id), "upsert",
                            json_text(record), std::string(updated_at)});
}

DbResult<> keep_or_clear_delete(Db& db, std::string_view kind, std::string_view business_id,
                                std::string_view id, bool offline, std::string_view updated_at) {
  if (!offline) return clear_override(db, kind, business_id, id);
  return keep_override(db, {std::string(business_id), std::string(kind), std::string(id), "delete",
                            std::nullopt, std::string(updated_at)});
}

// The product change once its queued quantity is known (`queued` reads it).
template <class QueuedQty>
DbResult<> change_product(Db& db, std::string_view business_id, const nlohmann::json& record,
                          bool offline, std::string_view updated_at, QueuedQty queued) {
  auto id = json_str_field(record, "id");
  if (!id) return {};
  // The record goes in before the stock is lowered, because the reduction has to work on the stock
  // this record brings: with 10 in the record and 3 queued, the tracked stock ends at 7. In the
  // other order it would be taken from the row's earlier figure.
  if (auto ok = upsert_product_json(db, business_id, record); !ok) return ok;
  auto qty = queued(*id);
  if (!qty) return std::unexpected(std::move(qty.error()));
  // Till sales still in the outbox are not in the server's stock yet.
  if (auto ok = lower_tracked_stock(db, business_id, *id, *qty); !ok) return ok;
  // The override holds the record as it was given, not the lowered stock, so the queued quantity
  // is not baked into the kept JSON.
  if (auto ok =
          keep_or_clear_upsert(db, kProductKind, business_id, *id, record, offline, updated_at);
      !ok) {
    return ok;
  }
  // Reached only after all the steps above succeeded; a record without an id has returned long
  // before and leaves this key alone.
  return meta_set(db, meta_key::kCatalogBusinessId, business_id);
}

}  // namespace

DbResult<> apply_product_change(Db& db, std::string_view business_id, const nlohmann::json& record,
                                bool offline, std::string_view updated_at) {
  return change_product(db, business_id, record, offline, updated_at, [&](const std::string& id) {
    return queued_sale_qty(db, business_id, id);
  });
}

DbResult<> apply_product_change(Db& db, std::string_view business_id, const nlohmann::json& record,
                                bool offline, std::string_view updated_at,
                                const QueuedQuantities& queued) {
  return change_product(db, business_id, record, offline, updated_at,
                        [&](const std::string& id) -> DbResult<int64_t> {
                          // A product missing from the map has nothing queued and counts as 0. The
                          // map must have been read for this same business, since it is looked up
                          // by product id alone.
                          auto found = queued.find(id);
                          return found == queued.end() ? 0 : found->second;
                        });
}

DbResult<> delete_product_local(Db& db, std::string_view business_id, std::string_view product_id,
                                bool offline, std::string_view updated_at) {
  // The mirror comes first: when hiding fails, the override stays as it was.
  if (auto ok = hide_product(db, business_id, product_id); !ok) return ok;
  return keep_or_clear_delete(db, kProductKind, business_id, product_id, offline, updated_at);
}

DbResult<> apply_customer_change(Db& db, std::string_view business_id, const nlohmann::json& record,
                                 bool offline, std::string_view updated_at) {
  auto id = json_str_field(record, "id");
  if (!id) return {};
  if (auto ok = upsert_customer_json(db, business_id, record); !ok) return ok;
  if (auto ok =
          keep_or_clear_upsert(db, kCustomerKind, business_id, *id, record, offline, updated_at);
      !ok) {
    return ok;
  }
  return meta_set(db, meta_key::kCatalogBusinessId, business_id);
}

DbResult<> delete_customer_local(Db& db, std::string_view business_id, std::string_view customer_id,
                                 bool offline, std::string_view updated_at) {
  if (auto ok = remove_customer(db, business_id, customer_id); !ok) return ok;
  return keep_or_clear_delete(db, kCustomerKind, business_id, customer_id, offline, updated_at);
}

std::optional<std::string> override_insert_sql(std::span<const std::string_view> names,
                                               bool replace) {
  // The trailing space matters, as the words are spliced into the insert's text. Without
  // `replace`, a row whose key is already there fails the insert.
  return checked_insert_sql(replace ? "OR REPLACE " : "", kOverridesTable,
                            inserted_names(kOverrideColumns), names);
}

}  // namespace qzt
