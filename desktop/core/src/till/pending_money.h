// Money taken at the till that the server does not have yet: for every sale
// of a business whose outbox row is still queued or was refused (failed),
// one entry per amount that went into one money location. The interface
// counts these as pending income until the sale is synced.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "till/records.h"

namespace qzt {

inline constexpr int64_t kPendingMoneySales = 1000;  // sales read per call

// The entries of the business's last 1000 queued or failed sales (a sale
// without an outbox row, or whose row is another business's, is never
// listed), the last recorded first (by outbox id, whatever the time stamps
// say), a sale's entries in the order of its parts. Read from each sale's queued
// payload:
//  - "on_account" true: no entry (the sale still counts towards the 1000);
//  - "payments", an array with items: one entry per well-formed leg, with
//    the leg's account and amount; none when no leg is well-formed;
//  - otherwise one entry: the sale's account with total_minor +
//    rounding_minor (held to the 64-bit range, for rows from an imported
//    file). A payload that is not JSON counts as such a plain sale.
// Each entry: id "pending:" + client reference + ":" + its index within the
// sale; the note "POS #<provisional no> — <name> ×<qty text>, ..." (just
// "POS #<provisional no>" when the sale has no readable line); the outbox
// status; the sold lines (product and quantity) on the first entry only.
// A column that cannot be read as its type fails the whole list.
DbResult<std::vector<PendingMoney>> list_pending_money(Db& db, std::string_view business_id);

}  // namespace qzt
