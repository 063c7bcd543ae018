// Charging a ticket at the till, without a network: the request is checked
// and priced against the mirrored catalog and money locations of the store,
// with the split, on-account and phone-payment rules and cash rounding, and
// only then recorded (till/recording.h). A refused ticket writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "db/sqlite.h"
#include "till/records.h"
#include "till/till_error.h"

namespace qzt {

inline constexpr int64_t kMaxTicketLines = 50;  // different items (merged lines) per sale
inline constexpr int64_t kMaxLineQuantity = 100000;
inline constexpr size_t kNoteLimit = 160;       // code points kept of a line's note
inline constexpr size_t kPaymentRefLimit = 64;  // code points kept of a phone payment's reference

// A ticket that passed every check, as it will be recorded.
struct PricedTicket {
  std::vector<SaleLine> lines;                      // one per merged line, in first-seen order
  std::string currency;                             // of the ticket's products
  int64_t total = 0;                                // the lines' sum, before cash rounding
  MoneyLocation tender;                             // the request's money location
  std::string label;                                // recorded as money_location_label
  std::optional<std::string> customer_name;         // trimmed; absent when empty
  std::optional<std::string> customer_id;           // as the request gave it
  std::optional<std::vector<PaymentLeg>> payments;  // a split's legs; absent when none
  bool on_account = false;
  std::optional<std::string> payment_ref;  // trimmed and cut; absent when empty
  int64_t rounding = 0;                    // due = total + rounding
  std::optional<int64_t> tendered;         // only when it counts
  std::optional<int64_t> change;           // exactly when tendered is present
};

// Every check and the pricing, in their order; the first failure decides.
//  1. Lines merge by (product id, override as given, note trimmed of white
//     space and cut to 160 code points, an empty note being none); quantities
//     add up exactly.
//  2. No line: EmptyTicket; more than 50 merged lines: TooManyItems.
//  3. The tender must be one of the business's money locations, matched
//     byte for byte: UnknownAccount.
//  4. Line by line: an active product of the business (NotInCatalog), a
//     quantity of 1 to 100000 (QuantityOutOfRange), no override below 0
//     (NegativePrice), the running quantity of a tracked product within its
//     stock (NotEnoughStock), one currency (MixedCurrencies); then its price.
//  5. The line totals and the total must fit 64 bits (Rule, too large).
//  6. On account: no split, and a customer name or id.
//  7. A split: 2 to 6 legs, each above 0, to distinct known accounts, whose
//     sum fits and equals the total; its label "Cash 5,000 + Bank 7,500".
//  8. Cash rounding by the `cash_rounding_minor` step, only for a plain sale
//     into a location of type exactly "cash".
//  9. A tendered amount above 0 (ignored on account) must cover the amount
//     due, or in a split the leg of the tender's own account: ShortTender.
// 10. A phone-payment reference only on a plain single-tender sale.
// Reads the store only, in one read transaction of its own (so not inside
// another); store failures are Store.
std::expected<PricedTicket, TillError> price_ticket(Db& db, std::string_view business_id,
                                                    const ChargeRequest& request);

// The cash-rounding step of the store's `cash_rounding_minor`, read as a
// signed decimal integer; 0 when it is absent or no such number.
DbResult<int64_t> cash_rounding_step(Db& db);

// Checks and prices the ticket, then records it in one transaction with the
// time stamp `now`; answers the recorded sale, status "queued".
std::expected<Sale, TillError> charge_ticket(Db& db, std::string_view business_id,
                                             const ChargeRequest& request, std::string_view now);

}  // namespace qzt
