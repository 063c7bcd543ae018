/*
 * Parks a cart as one row of held_sales and hands it back once. save_hold looks up each product
 * and adds up the amounts before its single insert, so a refused cart leaves no row. map_held_row
 * turns a row back into a ticket for list_holds, and take_hold searches that same list before
 * deleting its match. The lines travel as JSON text in one column.
 */
#include "till/holds.h"

#include <string>

#include "catalog/queries.h"
#include "db/row_reader.h"
#include "text/unicode.h"
#include "till/amounts.h"
#include "till/held_rows.h"
#include "uuid.h"

namespace qzt {

namespace {

const std::string kListHolds =
    "SELECT " + held_select_list() + "\nFROM held_sales WHERE business_id = ?1 ORDER BY rowid";

TillError store_failure(DbError error) { return TillError{till_error::Store{std::move(error)}}; }

// What the ticket is stored under: the cut label, else the customer's name,
// else the default.
std::string stored_label(std::string_view label, const std::optional<std::string>& customer) {
  // Trimming comes before the cut, so leading blanks do not use up the 60 code points.
  const std::string_view cut = cut_code_points(trim_white_space(label), kHoldLabelLimit);
  if (!cut.empty()) return std::string(cut);
  if (customer) return *customer;
  return kDefaultHoldLabel;
}

std::optional<std::string> trimmed_customer(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<HeldSale, TillError> save_hold(Db& db, std::string_view business_id,
                                             std::string_view label,
                                             const std::optional<std::string>& customer_name,
                                             const std::vector<CartLine>& lines,
                                             std::string_view created_at) {
  if (lines.empty()) return std::unexpected(TillError{till_error::EmptyTicket{}});

  HeldSale held;
  WideAmount total = 0;  // of amounts held to 64 bits: cannot leave 128 bits
  held.lines.reserve(lines.size());
  for (const CartLine& line : lines) {
    auto found = product_by_id(db, business_id, line.product_id);
    if (!found) return std::unexpected(store_failure(std::move(found.error())));
    if (!*found) return std::unexpected(TillError{till_error::NotInCatalog{line.product_id}});
    const Product& product = **found;
    const int64_t price = line.unit_price_minor.value_or(product.price_minor);
    // With a price of 333, a quantity of 1500 and a unit_scale of 1000, the amount is 499.5,
    // rounded to 500. Each amount is held to 64 bits before it is added, which is what keeps the
    // sum within 128.
    total += saturate_amount(line_total(price, line.qty, product.unit_scale));
    // This must run before the push below: the list is empty only for the first line, whose
    // product gives the ticket its currency.
    if (held.lines.empty()) held.currency = product.currency;
    // The line keeps the override as it was given, not the price worked out above, so a line
    // without an override is stored without one.
    held.lines.push_back({line.product_id, line.qty, line.unit_price_minor, line.note});
  }

  held.id = "hold-" + new_uuid_v4();
  held.customer_name = trimmed_customer(customer_name);
  // The label falls back on the trimmed customer name, so that name has to be set first; a name of
  // blanks only is none by now and leads to the default.
  held.label = stored_label(label, held.customer_name);
  held.total_minor = saturate_amount(total);
  held.created_at = std::string(created_at);

  auto ran = insert_held_row(db, HeldRow{.id = held.id,
                                         .business_id = std::string(business_id),
                                         .label = held.label,
                                         .customer_name = held.customer_name,
                                         .lines_json = cart_lines_out_json(held.lines),
                                         .total_minor = held.total_minor,
                                         .currency = held.currency,
                                         .created_at = held.created_at});
  if (!ran) return std::unexpected(store_failure(std::move(ran.error())));
  return held;
}

DbResult<HeldSale> map_held_row(const Statement& row) {
  RowReader read(row);
  HeldRow stored;
  // The select leaves out business_id, so that field of `stored` stays empty here.
  read_held_columns(read, stored);
  HeldSale held;
  held.id = std::move(stored.id);
  held.label = std::move(stored.label);
  held.customer_name = std::move(stored.customer_name);
  held.total_minor = stored.total_minor;
  held.currency = std::move(stored.currency);
  held.created_at = std::move(stored.created_at);
  auto mapped = read.finish(std::move(held));
  // Parsed only once the columns have been read without failure. lines_json is still whole here
  // because, unlike the other texts, it was not moved out above.
  if (mapped) mapped->lines = stored_cart_lines_out(stored.lines_json);
  return mapped;
}

DbResult<std::vector<HeldSale>> list_holds(Db& db, std::string_view business_id) {
  return select_rows<HeldSale>(db, kListHolds, business_id, map_held_row);
}

DbResult<std::optional<HeldSale>> take_hold(Db& db, std::string_view business_id,
                                            std::string_view id) {
  // The read and the delete are one write transaction, so that of two takes
  // of one ticket on two connections to the store only one finds it.
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto holds = list_holds(db, business_id);
  if (!holds) return std::unexpected(std::move(holds.error()));
  for (HeldSale& held : *holds) {
    if (held.id != id) continue;
    if (auto ran = delete_held_row(db, business_id, held.id); !ran) {
      return std::unexpected(std::move(ran.error()));
    }
    // The ticket is answered only after the commit has succeeded; otherwise a caller could resume
    // a ticket that is still stored and can be taken again.
    if (auto committed = tx->commit(); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
    return std::optional<HeldSale>(std::move(held));
  }
  return std::optional<HeldSale>();
}

}  // namespace qzt
