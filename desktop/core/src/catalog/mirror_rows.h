// The rows of the mirror's three tables, their columns named once, and
// server records of products and customers turned into such rows, for the
// pull, the offline edits and the id remap.
//
// Each table's columns are listed once (kProductColumns, kCustomerColumns,
// kLocationColumns: name, declaration as the schema has it, member), in the
// table's order; the inserts, upserts and binds here, the queries' select
// lists and readers (queries.h) and the pull's compare of stored rows are
// made from those lists. Key columns are written but not read by a record:
// its reads are asked by them (business_id, is_active, sort_order) or the
// store keeps them for itself (raw_json, credit_limit_minor, branch_id).
//
// Members are read strictly (json/strict.h): a text only from a JSON string
// of at least one character, an integer only from a JSON integer within the
// signed 64-bit range, a flag only from true or false; anything else, and a
// member of a value that is not an object, takes the column's default.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "db/columns.h"
#include "db/sqlite.h"

namespace qzt {

// The member's text: a JSON string of at least one character, else none.
std::optional<std::string> json_str_field(const nlohmann::json& record, std::string_view name);

// "credit_balance_minor" as an integer, default 0.
int64_t customer_credit_balance(const nlohmann::json& record);

inline constexpr std::string_view kProductsTable = "products";
inline constexpr std::string_view kCustomersTable = "customers";
inline constexpr std::string_view kLocationsTable = "money_locations";

// A `products` row, in the table's column order.
struct ProductRow {
  std::string id;
  std::string business_id;
  std::string name;                     // "name", else "Unnamed"
  std::optional<std::string> category;  // "category_label", else "category_name" (see below)
  int64_t price_minor = 0;              // "price_minor", else 0
  std::string currency;                 // "currency" when a JSON string, "" included; else ""
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::string> unit_label;
  bool track_stock = false;   // "track_stock", else false
  int64_t available_qty = 0;  // product_stock()
  std::optional<std::string> image_thumb_url;
  bool is_active = true;                // "is_active", else true
  std::optional<std::string> raw_json;  // the whole record as json_text(); the column takes NULL
  std::string unit;                     // "unit", else "each"
  int64_t unit_scale = 1;               // "unit_scale" when greater than 0, else 1
};

inline constexpr auto kProductColumns = std::make_tuple(
    column("id", "TEXT PRIMARY KEY", &ProductRow::id),
    key_column("business_id", "TEXT NOT NULL", &ProductRow::business_id),
    column("name", "TEXT NOT NULL", &ProductRow::name),
    column("category", "TEXT", &ProductRow::category),
    column("price_minor", "INTEGER NOT NULL DEFAULT 0", &ProductRow::price_minor),
    column("currency", "TEXT NOT NULL", &ProductRow::currency),
    column("sku", "TEXT", &ProductRow::sku),
    column("barcode", "TEXT", &ProductRow::barcode),
    column("unit_label", "TEXT", &ProductRow::unit_label),
    column("track_stock", "INTEGER NOT NULL DEFAULT 0", &ProductRow::track_stock),
    column("available_qty", "INTEGER NOT NULL DEFAULT 0", &ProductRow::available_qty),
    column("image_thumb_url", "TEXT", &ProductRow::image_thumb_url),
    key_column("is_active", "INTEGER NOT NULL DEFAULT 1", &ProductRow::is_active),
    key_column("raw_json", "TEXT", &ProductRow::raw_json),
    column("unit", "TEXT NOT NULL DEFAULT 'each'", &ProductRow::unit),
    column("unit_scale", "INTEGER NOT NULL DEFAULT 1", &ProductRow::unit_scale));

// The pull takes the category from "category_label" or "category_name" only;
// the single-record writers also accept "category" last.
enum class CategoryKeys { LabelOrName, LabelNameOrCategory };

// The row of a product record, or none when it has no "id" text.
std::optional<ProductRow> product_row(const nlohmann::json& record, std::string_view business_id,
                                      CategoryKeys keys);

// Binds the table's columns as ?1, ?2, ... in list order (bind_inserted).
void bind_product_row(Statement& statement, const ProductRow& row);

// A `customers` row, in the table's column order.
struct CustomerRow {
  std::string id;
  std::string business_id;
  std::string name;  // "name", else ""
  std::optional<std::string> phone;
  int64_t credit_balance_minor = 0;
  std::optional<int64_t> credit_limit_minor;  // NULL when not an integer
};

inline constexpr auto kCustomerColumns = std::make_tuple(
    column("id", "TEXT PRIMARY KEY", &CustomerRow::id),
    key_column("business_id", "TEXT NOT NULL", &CustomerRow::business_id),
    column("name", "TEXT NOT NULL", &CustomerRow::name),
    column("phone", "TEXT", &CustomerRow::phone),
    column("credit_balance_minor", "INTEGER NOT NULL DEFAULT 0",
           &CustomerRow::credit_balance_minor),
    key_column("credit_limit_minor", "INTEGER", &CustomerRow::credit_limit_minor));

// The row of a customer record, or none when it has no "id" text.
std::optional<CustomerRow> customer_row(const nlohmann::json& record, std::string_view business_id);

// Binds the table's columns as ?1, ?2, ... in list order.
void bind_customer_row(Statement& statement, const CustomerRow& row);

// A `money_locations` row, in the table's column order.
struct LocationRow {
  std::string id;
  std::string business_id;
  std::string type;      // "type", else ""
  std::string label;     // "label", else ""
  std::string currency;  // "currency", else ""
  int64_t balance_minor = 0;
  std::optional<std::string> branch_id;
  int64_t sort_order = 0;  // the entry's position in the pulled list
};

inline constexpr auto kLocationColumns = std::make_tuple(
    column("id", "TEXT PRIMARY KEY", &LocationRow::id),
    key_column("business_id", "TEXT NOT NULL", &LocationRow::business_id),
    column("type", "TEXT NOT NULL", &LocationRow::type),
    column("label", "TEXT NOT NULL", &LocationRow::label),
    column("currency", "TEXT NOT NULL", &LocationRow::currency),
    column("balance_minor", "INTEGER NOT NULL DEFAULT 0", &LocationRow::balance_minor),
    key_column("branch_id", "TEXT", &LocationRow::branch_id),
    key_column("sort_order", "INTEGER NOT NULL DEFAULT 0", &LocationRow::sort_order));

// The row of a money-location entry at `position` of the pulled list, or none
// when it has no "id" text or its type is "receivable": nobody pays into what
// customers owe, so it is never a tender at the till.
std::optional<LocationRow> location_row(const nlohmann::json& entry, std::string_view business_id,
                                        int64_t position);

// Binds the table's columns as ?1, ?2, ... in list order.
void bind_location_row(Statement& statement, const LocationRow& row);

// The plain inserts of the rows into `table` (the mirror's own by default),
// without a conflict clause: a second row with the same id fails the
// statement.
std::string product_insert_sql(std::string_view table = kProductsTable);
std::string customer_insert_sql(std::string_view table = kCustomersTable);
std::string location_insert_sql(std::string_view table = kLocationsTable);

// The same inserts followed by "ON CONFLICT(id) DO UPDATE" of every other
// column: a row with that id is overwritten whole, whichever business it had.
std::string_view product_upsert_sql();
std::string_view customer_upsert_sql();
std::string_view location_upsert_sql();

// True when the record's "is_active" is JSON false; anything else is active.
bool marked_inactive(const nlohmann::json& record);

// Writes one product record into the mirror for the business, overwriting a
// row with the same id whatever business it had. A record without an "id"
// text changes nothing.
DbResult<> upsert_product_json(Db& db, std::string_view business_id, const nlohmann::json& record);

// Writes one customer record into the mirror, or deletes the business's
// customer with that id when "is_active" is false. A record without an "id"
// text changes nothing.
DbResult<> upsert_customer_json(Db& db, std::string_view business_id, const nlohmann::json& record);

}  // namespace qzt
