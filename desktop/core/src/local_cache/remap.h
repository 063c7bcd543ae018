// Replacing a provisional id ("local-prod-...", "local-cust-..."), which the
// web interface gave a record it made offline, by the server's id once the
// server has the record: everywhere the store holds it, in one transaction.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// The longest LIKE pattern SQLite takes, in bytes (its default
// SQLITE_LIMIT_LIKE_PATTERN_LENGTH); a longer one fails the statement with
// "LIKE or GLOB pattern too complex".
inline constexpr std::size_t kLikePatternLimit = 50000;

// True when both patterns the remap looks the old id up with ("%" + the id
// + "%", and the same with the id as the JSON writer escapes it) are within
// kLikePatternLimit; remap_local_id fails for an id that is not.
bool fits_lookup_patterns(std::string_view old_id);

// Nothing happens when either id is empty or both are equal. Otherwise, in
// one transaction, for the business:
//   1. meta "id_map:" + old = new (the push loop's rewrite of rows that still
//      name the old id when they are sent);
//   2. the product row gets the new id; when a product with the new id is
//      already there (a pull brought the server's record first), that row
//      stays as it is and the old one is deleted. Products and customers are
//      keyed by id alone, so such a row may belong to another business.
//   3. with a record: a product record (old id "local-prod-...", or a record
//      with a "price_minor" member) is written with upsert_product_json(),
//      keeping the old row's inline "data:" image when the record has no
//      "image_thumb_url" text; a customer record (old id "local-cust-...")
//      replaces the old customer row; any other record is not used.
//      Without a record the customer row gets the new id as the product row
//      did (an existing customer with the new id wins in the same way);
//   4. the old id's overrides, of any kind, are dropped;
//   5. outbox rows of any status: the old id is replaced in the path where
//      it stands as a whole token (replace_whole_token) and in the payload
//      where it stands as a whole JSON string; the lines of till sales and
//      held tickets likewise, as whole JSON strings;
//   6. with a record, the product's tracked stock is lowered by its quantity
//      in the queued till sales (which now name the new id);
//   7. meta `last_local_write_at` = `at` (a failure of this write is logged
//      and passed over).
// Any other failure rolls everything back, the id_map entry included.
DbResult<> remap_local_id(Db& db, std::string_view business_id, std::string_view old_id,
                          std::string_view new_id, const std::optional<nlohmann::json>& record,
                          std::string_view at);

}  // namespace qzt
