// Held tickets: a ticket parked at the till to be resumed later. It lives
// only in the user's store (`held_sales`, one row per ticket, filed under a
// business), is never sent to the server and writes no outbox row. Saving
// prices the lines once for the ticket's total but checks nothing else of a
// charge: a held ticket is not a sale.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "till/records.h"
#include "till/till_error.h"

namespace qzt {

inline constexpr size_t kHoldLabelLimit = 60;  // code points kept of a label
inline constexpr char kDefaultHoldLabel[] = "Held ticket";

// Stores the ticket as a new row with the id "hold-" + a UUID v4 and the
// time stamp `created_at`, and answers it.
//  - No line: EmptyTicket. Each line's product must be an active product of
//    the business (product_by_id), else NotInCatalog with the first such
//    line's product id. Nothing is written on either.
//  - A line's amount is its price (the override when given, 0 included,
//    else the catalog price) times its quantity, divided by the product's
//    unit_scale when that is 2 or more and rounded half away from zero;
//    worked out in 128 bits and held to the 64-bit range. The total is the
//    sum of the amounts, held to the 64-bit range; the currency is the first
//    line's product's. Lines are not merged and quantities, stock and
//    currencies are not checked.
//  - The label is trimmed of white space and cut to 60 code points; the
//    customer name is trimmed (empty: none) and not cut. An empty label
//    stores the customer name, or else "Held ticket".
//  - The lines are kept as given, notes untrimmed.
// A store failure is Store.
std::expected<HeldSale, TillError> save_hold(Db& db, std::string_view business_id,
                                             std::string_view label,
                                             const std::optional<std::string>& customer_name,
                                             const std::vector<CartLine>& lines,
                                             std::string_view created_at);

// The business's held tickets in the order they were held (by rowid, not
// by created_at, which a clock set back would reorder). A row that cannot
// be mapped fails the whole list.
DbResult<std::vector<HeldSale>> list_holds(Db& db, std::string_view business_id);

// The business's held ticket with that id (matched byte for byte), removed
// from the store; none when there is no such ticket, and nothing is
// deleted. When the delete fails the ticket stays. The read and the delete
// are one write transaction: of two takes of one ticket, also on two
// connections to one store file, one answers it and the other none. Not
// inside a transaction of the caller's.
DbResult<std::optional<HeldSale>> take_hold(Db& db, std::string_view business_id,
                                            std::string_view id);

// One row of the select of held_select_list() (till/held_rows.h): every
// column but business_id, in the table's order. A column of another storage class fails the row; a
// lines_json that is not a list of held lines gives an empty list.
DbResult<HeldSale> map_held_row(const Statement& row);

}  // namespace qzt
