/*
 * Runs a caller's function over the text of each picked row and writes the result back under the
 * row's key, using two statements from the connection's cache. The first database error ends the
 * work. No transaction is opened here, so rows already written stay written unless the caller has
 * one open.
 */
#include "db/text_rewrite.h"

#include <vector>

#include "db/row_reader.h"

namespace qzt {

namespace {

struct KeyedText {
  std::string key;
  std::string text;
};

}  // namespace

DbResult<> rewrite_texts(Db& db, std::string_view select_sql, std::string_view update_sql,
                         std::string_view business_id, std::string_view like_pattern,
                         const TextRewrite& rewrite) {
  auto select = db.cached(select_sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, like_pattern);
  auto rows = collect_rows<KeyedText>(*select, [](const Statement& row) {
    RowReader read(row);
    KeyedText out;
    out.key = read.text();
    out.text = read.text();
    return read.finish(std::move(out));
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto update = db.cached(update_sql);
  if (!update) return std::unexpected(update.error());
  for (const KeyedText& row : *rows) {
    update->bind(1, rewrite(row.text)).bind(2, business_id).bind(3, row.key);
    if (auto ran = update->run(); !ran) return ran;
    // SQLite takes new bindings only on a reset statement, so this has to come before the next
    // row's bind.
    if (auto reset = update->reset(); !reset) return reset;
  }
  return {};
}

}  // namespace qzt
