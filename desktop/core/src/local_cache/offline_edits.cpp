#include "local_cache/offline_edits.h"

#include <string>

#include "catalog/mirror_rows.h"
#include "catalog/mirror_writes.h"
#include "catalog/queued_sales.h"
#include "db/columns.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json_text.h"

namespace qzt {

namespace {

// The override statements of one entity kind.
struct OverrideSql {
  const char* upsert;  // ?1 business, ?2 id, ?3 record, ?4 time
  const char* remove;  // ?1 business, ?2 id, ?3 time
  const char* clear;   // ?1 business, ?2 id
};

constexpr OverrideSql kProductOverride{
    "INSERT INTO local_overrides (business_id, entity_kind, entity_id, op, data_json, updated_at)\n"
    "VALUES (?1, 'product', ?2, 'upsert', ?3, ?4)\n"
    "ON CONFLICT(business_id, entity_kind, entity_id) DO UPDATE SET op = 'upsert',"
    " data_json = excluded.data_json, updated_at = excluded.updated_at",
    "INSERT INTO local_overrides (business_id, entity_kind, entity_id, op, data_json, updated_at)\n"
    "VALUES (?1, 'product', ?2, 'delete', NULL, ?3)\n"
    "ON CONFLICT(business_id, entity_kind, entity_id) DO UPDATE SET op = 'delete',"
    " data_json = NULL, updated_at = excluded.updated_at",
    "DELETE FROM local_overrides WHERE business_id = ?1 AND entity_kind = 'product'"
    " AND entity_id = ?2",
};

constexpr OverrideSql kCustomerOverride{
    "INSERT INTO local_overrides (business_id, entity_kind, entity_id, op, data_json, updated_at)\n"
    "VALUES (?1, 'customer', ?2, 'upsert', ?3, ?4)\n"
    "ON CONFLICT(business_id, entity_kind, entity_id) DO UPDATE SET op = 'upsert',"
    " data_json = excluded.data_json, updated_at = excluded.updated_at",
    "INSERT INTO local_overrides (business_id, entity_kind, entity_id, op, data_json, updated_at)\n"
    "VALUES (?1, 'customer', ?2, 'delete', NULL, ?3)\n"
    "ON CONFLICT(business_id, entity_kind, entity_id) DO UPDATE SET op = 'delete',"
    " data_json = NULL, updated_at = excluded.updated_at",
    "DELETE FROM local_overrides WHERE business_id = ?1 AND entity_kind = 'customer'"
    " AND entity_id = ?2",
};

// An offline change keeps the record; an online one clears what was kept.
DbResult<> keep_or_clear_upsert(Db& db, const OverrideSql& sql, std::string_view business_id,
                                std::string_view id, const nlohmann::json& record, bool offline,
                                std::string_view updated_at) {
  if (offline) return run_bound(db, sql.upsert, business_id, id, json_text(record), updated_at);
  return run_bound(db, sql.clear, business_id, id);
}

DbResult<> keep_or_clear_delete(Db& db, const OverrideSql& sql, std::string_view business_id,
                                std::string_view id, bool offline, std::string_view updated_at) {
  if (offline) return run_bound(db, sql.remove, business_id, id, updated_at);
  return run_bound(db, sql.clear, business_id, id);
}

// The product change once its queued quantity is known (`queued` reads it).
template <class QueuedQty>
DbResult<> change_product(Db& db, std::string_view business_id, const nlohmann::json& record,
                          bool offline, std::string_view updated_at, QueuedQty queued) {
  auto id = json_str_field(record, "id");
  if (!id) return {};
  if (auto ok = upsert_product_json(db, business_id, record); !ok) return ok;
  auto qty = queued(*id);
  if (!qty) return std::unexpected(std::move(qty.error()));
  // Till sales still in the outbox are not in the server's stock yet.
  if (auto ok = lower_tracked_stock(db, business_id, *id, *qty); !ok) return ok;
  if (auto ok =
          keep_or_clear_upsert(db, kProductOverride, business_id, *id, record, offline, updated_at);
      !ok) {
    return ok;
  }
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
                          auto found = queued.find(id);
                          return found == queued.end() ? 0 : found->second;
                        });
}

DbResult<> delete_product_local(Db& db, std::string_view business_id, std::string_view product_id,
                                bool offline, std::string_view updated_at) {
  if (auto ok = hide_product(db, business_id, product_id); !ok) return ok;
  return keep_or_clear_delete(db, kProductOverride, business_id, product_id, offline, updated_at);
}

DbResult<> apply_customer_change(Db& db, std::string_view business_id, const nlohmann::json& record,
                                 bool offline, std::string_view updated_at) {
  auto id = json_str_field(record, "id");
  if (!id) return {};
  if (auto ok = upsert_customer_json(db, business_id, record); !ok) return ok;
  if (auto ok = keep_or_clear_upsert(db, kCustomerOverride, business_id, *id, record, offline,
                                     updated_at);
      !ok) {
    return ok;
  }
  return meta_set(db, meta_key::kCatalogBusinessId, business_id);
}

DbResult<> delete_customer_local(Db& db, std::string_view business_id, std::string_view customer_id,
                                 bool offline, std::string_view updated_at) {
  if (auto ok = remove_customer(db, business_id, customer_id); !ok) return ok;
  return keep_or_clear_delete(db, kCustomerOverride, business_id, customer_id, offline, updated_at);
}

std::string override_insert_sql(std::span<const std::string_view> names, bool replace) {
  return insert_sql(replace ? "OR REPLACE " : "", "local_overrides", names);
}

}  // namespace qzt
