// Small fixtures and readers for the local-cache tests: rows put into the
// store as other modules write them (queued rows and sales through
// support/owned_rows.h), and the mirror read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "db/sqlite.h"
#include "support/db_helpers.h"
#include "support/owned_rows.h"

namespace qzt::test {

inline constexpr char kAt[] = "2026-03-01T08:00:00.000Z";

// Runs one statement with text values bound as ?1, ?2, ...; must succeed.
template <class... Values>
void run_ok(Db& db, const std::string& sql, const Values&... values) {
  auto statement = db.prepare(sql);
  ASSERT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
  int index = 0;
  (statement->bind(++index, values), ...);
  auto ran = statement->run();
  ASSERT_TRUE(ran.has_value()) << sql << ": " << ran.error().message;
}

// "id@business qty=N active=F image=..." of each product, by id; "" when none.
inline std::string products_text(Db& db) {
  return text_of(db,
                 "SELECT coalesce(group_concat(id || '@' || business_id || ' ' || name ||"
                 " ' price=' || price_minor || ' qty=' || available_qty || ' active=' ||"
                 " is_active || coalesce(' image=' || image_thumb_url, ''), ' | '), '')"
                 " FROM (SELECT * FROM products ORDER BY id)");
}

// "id@business name" of each customer, by id.
inline std::string customers_text(Db& db) {
  return text_of(db,
                 "SELECT coalesce(group_concat(id || '@' || business_id || ' ' || name, ' | '),"
                 " '') FROM (SELECT * FROM customers ORDER BY id)");
}

// "kind/id op data" of each override, by kind and id.
inline std::string overrides_text(Db& db) {
  return text_of(db,
                 "SELECT coalesce(group_concat(business_id || ':' || entity_kind || '/' ||"
                 " entity_id || ' ' || op || ' ' || coalesce(data_json, '~'), ' | '), '')"
                 " FROM (SELECT * FROM local_overrides ORDER BY business_id, entity_kind,"
                 " entity_id)");
}

// "path=data" of each snapshot, by business and path.
inline std::string snapshots_text(Db& db) {
  return text_of(db,
                 "SELECT coalesce(group_concat(business_id || ' ' || path || '=' || data_json,"
                 " ' | '), '') FROM (SELECT * FROM api_snapshots ORDER BY business_id, path)");
}

inline std::string meta_value(Db& db, const std::string& key) {
  return text_of(db, "SELECT coalesce(value, '~') FROM meta WHERE key = '" + key + "'");
}

}  // namespace qzt::test
