// Recording a charged ticket: in one transaction of the store, the
// business's next provisional number, the sale's outbox row (kind
// "pos_sale", POST "/pos/sales", the client reference as idempotency key),
// the `sales` row and the lowered stock of tracked products. Any failure
// rolls all of it back, so counter, outbox, sales and stock stay as they were.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "till/charge.h"
#include "till/records.h"
#include "till/till_error.h"

namespace qzt {

// Records the ticket with a new client reference (new_client_ref) and
// the time stamp `now` (the payload's occurred_at, the rows' created_at and
// the answer's). Answers the sale with status "queued"; a store failure is
// Store.
std::expected<Sale, TillError> record_sale(Db& db, std::string_view business_id,
                                           const PricedTicket& ticket, std::string_view now);

// The body that the sync later sends with POST "/pos/sales": compact JSON,
// the keys of every object in byte order. Always client_ref, customer_id and
// customer_name (null when absent), lines, money_location_id (a split's
// first leg's account, else the tender's) and occurred_at; on_account (true)
// only on account, payment_ref only when kept, payments (amount_minor,
// money_location_id per leg) only for a split. No totals, no tendered
// amount, no rounding.
std::string pos_sale_payload(const PricedTicket& ticket, std::string_view client_ref,
                             std::string_view now);

// One line of the payload: product_id and qty; line_note when the line has a
// note; unit_price_minor only when the price charged differs from the
// catalog's.
nlohmann::json payload_line(const SaleLine& line);

}  // namespace qzt
