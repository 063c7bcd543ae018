// Builds the previous version's database for tests: a plain SQLite file
// whose tables have untyped columns, so a cell keeps the storage class it is
// given (a number can stand where text is expected), with the rows each test
// needs. sample_legacy_db() writes the one shared sample, described below.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/sqlite.h"

namespace qzt::test {

// One cell: NULL, an integer, a real or a text, stored as given.
struct OldCell {
  std::variant<std::nullptr_t, int64_t, double, std::string> value;

  OldCell(std::nullptr_t) : value(nullptr) {}
  OldCell(int v) : value(int64_t{v}) {}
  OldCell(int64_t v) : value(v) {}
  OldCell(double v) : value(v) {}
  OldCell(const char* v) : value(std::string(v)) {}
  OldCell(std::string v) : value(std::move(v)) {}
};

using OldRow = std::vector<std::pair<std::string, OldCell>>;

// The tables of the old version with every column this program reads.
inline const std::vector<std::pair<std::string, std::vector<std::string>>>& old_tables() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"meta", {"key", "value"}},
      {"pending_sales",
       {"client_ref", "payload_json", "receipt_preview_json", "created_at", "business_id",
        "status"}},
      {"pending_customers",
       {"client_ref", "local_id", "name", "phone", "created_at", "business_id", "status"}},
      {"pending_products", {"client_ref", "payload_json", "created_at", "business_id", "status"}},
      {"pending_stock_moves",
       {"client_ref", "product_id", "kind", "payload_json", "created_at", "business_id", "status"}},
      {"pending_cash_movements",
       {"client_ref", "shift_id", "payload_json", "created_at", "business_id", "status"}},
      {"held_sales", {"id", "label", "payload_json", "created_at", "business_id"}},
      {"money_locations", {"id", "name"}},
  };
  return tables;
}

class OldDatabase {
 public:
  // Creates the file (or opens one that is there) without a key.
  explicit OldDatabase(const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_ = Db(handle);
    EXPECT_EQ(rc, SQLITE_OK) << path;
  }

  // A table with untyped columns.
  OldDatabase& table(const std::string& name, const std::vector<std::string>& columns) {
    std::string sql = "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
    exec(sql + ")");
    return *this;
  }

  // Every table of old_tables(), or those named.
  OldDatabase& tables(const std::vector<std::string>& only = {}) {
    for (const auto& [name, columns] : old_tables()) {
      if (only.empty() || std::find(only.begin(), only.end(), name) != only.end()) {
        table(name, columns);
      }
    }
    return *this;
  }

  OldDatabase& row(const std::string& table, const OldRow& cells) {
    std::string names, slots;
    for (size_t i = 0; i < cells.size(); ++i) {
      names += (i ? ", " : "") + cells[i].first;
      slots += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    auto insert = db_.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + slots + ")");
    EXPECT_TRUE(insert.has_value()) << table << ": " << insert.error().message;
    if (!insert) return *this;
    for (size_t i = 0; i < cells.size(); ++i) {
      const int slot = static_cast<int>(i + 1);
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
              insert->bind(slot, std::nullopt);
            } else if constexpr (std::is_same_v<V, double>) {
              sqlite3_bind_double(insert->handle(), slot, v);
            } else {
              insert->bind(slot, v);
            }
          },
          cells[i].second.value);
    }
    auto ran = insert->run();
    EXPECT_TRUE(ran.has_value()) << table << ": " << ran.error().message;
    return *this;
  }

  OldDatabase& meta(const std::string& key, OldCell value) {
    return row("meta", {{"key", key}, {"value", std::move(value)}});
  }

  void exec(const std::string& sql) {
    auto ran = db_.exec(sql.c_str());
    EXPECT_TRUE(ran.has_value()) << sql << ": " << ran.error().message;
  }

  Db& db() { return db_; }

 private:
  Db db_;
};

// The shared sample, written to `path` and closed. Old business b-old (me_json),
// user_json with an email, an escpos printer at 127.0.0.1:9101 with kick 1,
// a header and a footer; money locations m-old-1, m-old-2.
//   pending_customers  old-c-1  local-cust-1 "Amina Nakato", business NULL
//   pending_sales      old-s-1  b-old, customer local-cust-1, preview UGX,
//                               qty 3 for 1000, created 09:05
//                      old-s-2  b-other, no preview, created 09:10
//                      old-s-3  failed
//   pending_products   old-p-1  business "" (the default)
//   pending_stock_moves old-m-1 receipt of p-1, qty -4, note "delivery"
//                      old-m-2  adjust of p-1, delta_qty -4 alone
//   pending_cash_movements old-k-1 on shift-9
//   held_sales         "7" "Table 7", lines p-1 x2 at 500 (UGX) and a numeric
//                      product id x1 at 300
inline constexpr char kSampleBusiness[] = "b-old";

inline void sample_legacy_db(const std::filesystem::path& path) {
  OldDatabase old(path);
  old.tables();
  old.meta("printer_mode", "escpos")
      .meta("escpos_host", "127.0.0.1")
      .meta("escpos_port", "9101")
      .meta("escpos_kick_drawer", "1")
      .meta("receipt_header", "Old Corner Shop")
      .meta("receipt_footer", "Thank you!")
      .meta("user_json", R"({"email":"owner@old.example","phone_number":"+256700000000"})")
      .meta("me_json", R"({"active_business":{"id":"b-old","name":"Old Corner Shop"}})");
  old.row("money_locations", {{"id", "m-old-1"}, {"name", "Cash"}})
      .row("money_locations", {{"id", "m-old-2"}, {"name", "Mobile money"}});
  old.row("pending_customers", {{"client_ref", "old-c-1"},
                                {"local_id", "local-cust-1"},
                                {"name", "Amina Nakato"},
                                {"phone", "+256700000001"},
                                {"created_at", "2024-05-01T09:00:00.000Z"},
                                {"business_id", nullptr},
                                {"status", "queued"}});
  old.row("pending_sales",
          {{"client_ref", "old-s-2"},
           {"payload_json",
            R"({"lines":[{"product_id":"p-1","qty":1}],"money_location_id":"m-old-2"})"},
           {"receipt_preview_json", nullptr},
           {"created_at", "2024-05-01T09:10:00.000Z"},
           {"business_id", "b-other"},
           {"status", "queued"}})
      .row("pending_sales",
           {{"client_ref", "old-s-1"},
            {"payload_json",
             R"({"occurred_at":"2024-05-01T09:05:00.000Z","customer_id":"local-cust-1",)"
             R"("money_location_id":"m-old-1","lines":[{"product_id":"p-1","qty":3}]})"},
            {"receipt_preview_json",
             R"({"currency":"UGX","lines":[{"product_id":"p-1","name":"Soda","qty":3,)"
             R"("total":1000}],"total_minor":1000})"},
            {"created_at", "2024-05-01T09:05:00.000Z"},
            {"business_id", "b-old"},
            {"status", "queued"}})
      .row("pending_sales", {{"client_ref", "old-s-3"},
                             {"payload_json", R"({"lines":[]})"},
                             {"created_at", "2024-05-01T09:15:00.000Z"},
                             {"business_id", "b-old"},
                             {"status", "failed"}});
  old.row("pending_products",
          {{"client_ref", "old-p-1"},
           {"payload_json", R"({"sku":"MJ-1", "name":"Mango juice","price_minor":2500})"},
           {"created_at", "2024-05-01T09:01:00.000Z"},
           {"business_id", ""},
           {"status", "queued"}});
  old.row("pending_stock_moves", {{"client_ref", "old-m-1"},
                                  {"product_id", "p-1"},
                                  {"kind", "receipt"},
                                  {"payload_json", R"({"qty":-4,"note":"delivery"})"},
                                  {"created_at", "2024-05-01T09:02:00.000Z"},
                                  {"business_id", "b-old"},
                                  {"status", "queued"}})
      .row("pending_stock_moves", {{"client_ref", "old-m-2"},
                                   {"product_id", "p-1"},
                                   {"kind", "adjust"},
                                   {"payload_json", R"({"delta_qty":-4})"},
                                   {"created_at", "2024-05-01T09:03:00.000Z"},
                                   {"business_id", "b-old"},
                                   {"status", "queued"}});
  old.row("pending_cash_movements",
          {{"client_ref", "old-k-1"},
           {"shift_id", "shift-9"},
           {"payload_json", R"({"amount_minor":5000,"direction":"in","note":"float"})"},
           {"created_at", "2024-05-01T09:04:00.000Z"},
           {"business_id", "b-old"},
           {"status", "queued"}});
  old.row("held_sales",
          {{"id", "7"},
           {"label", "Table 7"},
           {"payload_json", R"({"customer_name":"Walk-in","lines":[{"product_id":"p-1","qty":2,)"
                            R"("unit_price_minor":500,"currency":"UGX"},{"product_id":5,"qty":1,)"
                            R"("unit_price_minor":300}]})"},
           {"created_at", "2024-05-01T09:20:00.000Z"},
           {"business_id", "b-old"}});
}

}  // namespace qzt::test
