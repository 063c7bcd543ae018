// The web interface's writes of products and customers, applied to the
// mirror at once. A write made offline (`offline` true) is also kept as the
// entity's override in `local_overrides`, so every later pull lays it over
// the server's catalog again until the server has it; a write made online
// clears the entity's override, the server now being ahead of it. The
// backup import's rows of `local_overrides` go in by this module's insert.
//
// Each operation runs under the caller's store lock, its statements one
// after the other, each committing by itself: on a failure what ran before
// it stays written. `updated_at` stamps the override row.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/queued_sales.h"
#include "db/sqlite.h"

namespace qzt {

// A record without an "id" text (a JSON string of at least one character)
// changes nothing and succeeds. Otherwise: writes it with
// upsert_product_json(), lowers the tracked stock by the product's quantity
// in the business's queued till sales (when above 0; held to the 64-bit
// range), records the override ("upsert" with the record as JSON text) or
// clears it, and sets `catalog_business_id` to the business.
DbResult<> apply_product_change(Db& db, std::string_view business_id, const nlohmann::json& record,
                                bool offline, std::string_view updated_at);

// The same with the queued quantities read beforehand (queued_sale_quantities),
// for a whole list of records: the outbox is then read once, not per record.
DbResult<> apply_product_change(Db& db, std::string_view business_id, const nlohmann::json& record,
                                bool offline, std::string_view updated_at,
                                const QueuedQuantities& queued);

// Hides the business's product (is_active 0; the row stays), then records
// the override ("delete", no record) or clears it.
DbResult<> delete_product_local(Db& db, std::string_view business_id, std::string_view product_id,
                                bool offline, std::string_view updated_at);

// As apply_product_change() with upsert_customer_json() (which removes the
// customer when the record says "is_active": false) and no stock step.
DbResult<> apply_customer_change(Db& db, std::string_view business_id, const nlohmann::json& record,
                                 bool offline, std::string_view updated_at);

// Removes the business's customer, then records the override ("delete") or
// clears it.
DbResult<> delete_customer_local(Db& db, std::string_view business_id, std::string_view customer_id,
                                 bool offline, std::string_view updated_at);

// The insert of the named columns of `local_overrides`, in the order their
// values are bound, replacing a row of the same entity when `replace` is
// set: for an import that names its columns, which it has checked. None
// when a name is none of the table's columns (kOverrideColumns).
std::optional<std::string> override_insert_sql(std::span<const std::string_view> names,
                                               bool replace);

}  // namespace qzt
