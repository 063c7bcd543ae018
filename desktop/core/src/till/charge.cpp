/*
 * Turns a charge request into a priced ticket and hands that ticket on to be recorded as a sale.
 * Request lines are merged first, then checked and priced against the catalog, and the total feeds
 * the split check, the cash rounding and the change. These steps fill one PricedTicket in turn and
 * read what earlier steps put there, so their order matters. The first step that fails ends the
 * call with its error, and nothing is recorded.
 */
#include "till/charge.h"

#include <fmt/format.h>

#include <map>
#include <tuple>

#include "catalog/queries.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "money.h"
#include "text/unicode.h"
#include "till/amounts.h"
#include "till/recording.h"

namespace qzt {

namespace {

constexpr size_t kMinSplitLegs = 2;
constexpr size_t kMaxSplitLegs = 6;
constexpr std::string_view kCashType = "cash";

// Request lines of one key, their quantities added up. Views point into the
// request.
struct MergedLine {
  std::string_view product_id;
  // An absent price is a key value of its own: a line without a price and a line that states the
  // catalog price stay separate.
  std::optional<int64_t> unit_price_minor;
  std::optional<std::string_view> note;
  WideAmount qty = 0;
};

using MergeKey =
    std::tuple<std::string_view, std::optional<int64_t>, std::optional<std::string_view>>;

TillError refuse(auto kind) { return TillError{std::move(kind)}; }
TillError store_failure(DbError error) { return TillError{till_error::Store{std::move(error)}}; }
TillError rule(std::string sentence) { return TillError{till_error::Rule{std::move(sentence)}}; }

// Trimmed of white space; none when nothing is left.
std::optional<std::string_view> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string_view> cut_text(std::optional<std::string_view> text, size_t limit) {
  if (!text) return std::nullopt;
  return cut_code_points(*text, limit);
}

// Copies the text, so that the ticket does not depend on the request the view points into.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The request's lines merged, in the order each key first appeared. The
// quantities are exact: a sum is never wrapped or held at a limit.
std::vector<MergedLine> merge_lines(const std::vector<CartLine>& lines) {
  std::vector<MergedLine> merged;
  std::map<MergeKey, size_t> by_key;
  for (const CartLine& line : lines) {
    // The note is trimmed and cut before it becomes part of the key, so notes that differ only in
    // outer white space or past the limit fall into one line.
    const auto note = cut_text(trimmed_text(line.note), kNoteLimit);
    // The map holds each key's index in `merged`. The size passed in is stored only for a new key,
    // and the push_back below then fills that slot: keys A, B, A get 0, 1, 0, so the third line
    // adds to the first.
    auto [at, added] =
        by_key.try_emplace(MergeKey{line.product_id, line.unit_price_minor, note}, merged.size());
    if (added) merged.push_back({line.product_id, line.unit_price_minor, note, 0});
    merged[at->second].qty += line.qty;
  }
  return merged;
}

// The pointer leads into the caller's vector and holds only as long as that vector is alive and
// unchanged; null when no location has the id.
const MoneyLocation* find_location(const std::vector<MoneyLocation>& locations,
                                   std::string_view id) {
  for (const MoneyLocation& location : locations) {
    if (location.id == id) return &location;
  }
  return nullptr;
}

// Steps 4 and 5: each merged line looked up, checked and priced, then the
// figures narrowed to 64 bits.
std::expected<void, TillError> price_lines(Db& db, std::string_view business_id,
                                           const std::vector<MergedLine>& merged,
                                           PricedTicket& ticket) {
  // Stock is checked against the product's whole demand: with 5 available, two lines of 3 that
  // differ in their note pass at 3 and are refused at 6.
  std::map<std::string_view, int64_t> ticket_qty;  // per product, over its merged lines
  std::vector<WideAmount> totals;
  totals.reserve(merged.size());
  for (const MergedLine& line : merged) {
    auto found = product_by_id(db, business_id, line.product_id);
    if (!found) return std::unexpected(store_failure(std::move(found.error())));
    if (!*found) {
      return std::unexpected(refuse(till_error::NotInCatalog{std::string(line.product_id)}));
    }
    Product& product = **found;
    // The range applies to the merged quantity, not to single request lines, and must be checked
    // before the cast below, which would otherwise cut off a larger sum.
    if (line.qty < 1 || line.qty > kMaxLineQuantity) {
      return std::unexpected(
          refuse(till_error::QuantityOutOfRange{std::move(product.name), kMaxLineQuantity}));
    }
    const auto qty = static_cast<int64_t>(line.qty);
    if (line.unit_price_minor && *line.unit_price_minor < 0) {
      return std::unexpected(refuse(till_error::NegativePrice{std::move(product.name)}));
    }
    int64_t& so_far = ticket_qty[line.product_id];
    so_far += qty;  // at most 50 lines of 100000
    if (product.track_stock && product.available_qty < so_far) {
      return std::unexpected(refuse(
          till_error::NotEnoughStock{product.available_qty, std::move(product.name), so_far}));
    }
    // The first line sets the ticket's currency and each later line must match it, since the
    // totals are added up without conversion.
    if (ticket.lines.empty()) {
      ticket.currency = product.currency;
    } else if (product.currency != ticket.currency) {
      return std::unexpected(
          refuse(till_error::MixedCurrencies{ticket.currency, std::move(product.currency)}));
    }

    SaleLine sold;
    // A price in the request wins over the catalog's, zero included; only negative prices were
    // refused above.
    sold.unit_price_minor = line.unit_price_minor.value_or(product.price_minor);
    totals.push_back(line_total(sold.unit_price_minor, qty, product.unit_scale));
    sold.product_id = std::move(product.id);
    sold.name = std::move(product.name);
    sold.qty = qty;
    // The catalog price is kept beside the sold one only when they differ, so stating the catalog
    // price explicitly does not mark the line as changed.
    if (sold.unit_price_minor != product.price_minor) {
      sold.original_unit_price_minor = product.price_minor;
    }
    sold.note = owned(line.note);
    if (product.unit_scale > 1) {
      sold.unit = std::move(product.unit);
      sold.unit_scale = product.unit_scale;
    }
    ticket.lines.push_back(std::move(sold));
  }

  WideAmount total = 0;
  // `totals` and `ticket.lines` were filled in step, so one index serves both; this needs
  // `ticket.lines` to be empty on entry. The sum is taken from the wide figures and checked again,
  // because lines that fit one by one can still add up past 64 bits.
  for (size_t i = 0; i < totals.size(); ++i) {
    auto fitted = fit_amount(totals[i]);
    if (!fitted) return std::unexpected(rule(till_rule::kTooLarge));
    ticket.lines[i].line_total_minor = *fitted;
    total += totals[i];
  }
  auto fitted = fit_amount(total);
  if (!fitted) return std::unexpected(rule(till_rule::kTooLarge));
  ticket.total = *fitted;
  return {};
}

// Step 7: the legs of a split, checked in order; sets the label.
std::expected<void, TillError> check_split(const std::vector<MoneyLocation>& locations,
                                           PricedTicket& ticket) {
  // Needs `payments` to be set, and `total` and `currency` to be filled by price_lines already.
  const std::vector<PaymentLeg>& legs = *ticket.payments;
  if (legs.size() < kMinSplitLegs || legs.size() > kMaxSplitLegs) {
    return std::unexpected(rule(till_rule::kSplitParts));
  }
  std::string label;
  WideAmount sum = 0;
  for (size_t i = 0; i < legs.size(); ++i) {
    const PaymentLeg& leg = legs[i];
    if (leg.amount_minor <= 0) return std::unexpected(rule(till_rule::kSplitZero));
    // Comparing with every earlier leg is cheap: six legs make at most 15 comparisons. It also
    // makes sure that count_tendered finds no more than one leg for the tender.
    for (size_t earlier = 0; earlier < i; ++earlier) {
      if (legs[earlier].money_location_id == leg.money_location_id) {
        return std::unexpected(rule(till_rule::kSplitRepeat));
      }
    }
    const MoneyLocation* location = find_location(locations, leg.money_location_id);
    if (location == nullptr) return std::unexpected(refuse(till_error::UnknownAccount{}));
    // The label lists the legs in request order, each as its location's label and its amount,
    // joined by plus signs.
    if (i > 0) label += " + ";
    label += location->label;
    label += ' ';
    label += format_minor(leg.amount_minor, ticket.currency);
    sum += leg.amount_minor;
  }
  // A sum past the 64-bit range could not even be shown.
  auto fitted = fit_amount(sum);
  if (!fitted) return std::unexpected(rule(till_rule::kTooLarge));
  // The parts must meet the unrounded total exactly; round_cash comes later and leaves split sales
  // alone.
  if (*fitted != ticket.total) {
    return std::unexpected(rule(fmt::format("The parts add up to {}, but the sale is {}.",
                                            format_minor(*fitted, ticket.currency),
                                            format_minor(ticket.total, ticket.currency))));
  }
  ticket.label = std::move(label);
  return {};
}

// Step 8: the rounding step from the store, applied to a plain cash sale.
std::expected<void, TillError> round_cash(Db& db, PricedTicket& ticket) {
  // The step is read before the test for a plain cash sale, so a store failure here refuses other
  // sales as well.
  auto step = cash_rounding_step(db);
  if (!step) return std::unexpected(store_failure(std::move(step.error())));
  if (ticket.payments || ticket.on_account || ticket.tender.type != kCashType) return {};
  const WideAmount adjustment = cash_rounding_adjustment(ticket.total, *step);
  auto rounding = fit_amount(adjustment);
  // Both the adjustment and the rounded total must fit: a total just below the 64-bit maximum fits
  // by itself but may not once rounded up. The total itself stays unrounded on the ticket, with
  // the adjustment beside it.
  if (!rounding || !fit_amount(ticket.total + adjustment)) {
    return std::unexpected(rule(till_rule::kTooLarge));
  }
  ticket.rounding = *rounding;
  return {};
}

// Step 9: the cash handed over against what it must cover.
std::expected<void, TillError> count_tendered(const ChargeRequest& request, PricedTicket& ticket) {
  // An absent, zero or negative amount means that no cash was counted, so it is not an error and
  // sets no change.
  if (!request.tendered_minor || *request.tendered_minor <= 0 || ticket.on_account) return {};
  // Widened before adding, so the sum itself is taken in 128 bits.
  WideAmount covers = WideAmount{ticket.total} + ticket.rounding;
  if (ticket.payments) {
    for (const PaymentLeg& leg : *ticket.payments) {
      // In a split, the cash has to cover only the leg of the tender's own location: with 3000
      // there and 2000 elsewhere, 5000 handed over gives 2000 change. When no leg names that
      // location, the cash must cover the whole sale.
      if (leg.money_location_id == ticket.tender.id) {
        covers = leg.amount_minor;
        break;
      }
    }
  }
  const int64_t tendered = *request.tendered_minor;
  if (tendered < covers) return std::unexpected(refuse(till_error::ShortTender{}));
  auto change = fit_amount(tendered - covers);
  if (!change) return std::unexpected(rule(till_rule::kTooLarge));
  ticket.tendered = tendered;
  ticket.change = *change;
  return {};
}

}  // namespace

DbResult<int64_t> cash_rounding_step(Db& db) {
  auto stored = meta_get(db, meta_key::kCashRoundingMinor);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A missing or unreadable setting counts as step 0, and any step below 2 turns rounding off.
  return stored->has_value() ? parse_signed_decimal(**stored).value_or(0) : 0;
}

std::expected<PricedTicket, TillError> price_ticket(Db& db, std::string_view business_id,
                                                    const ChargeRequest& request) {
  const std::vector<MergedLine> merged = merge_lines(request.lines);
  if (merged.empty()) return std::unexpected(refuse(till_error::EmptyTicket{}));
  // The limit counts merged lines, so 60 request lines with the same product, price and note take
  // up one place.
  if (merged.size() > static_cast<size_t>(kMaxTicketLines)) {
    return std::unexpected(refuse(till_error::TooManyItems{kMaxTicketLines}));
  }

  // One read transaction for every lookup: one snapshot, and the store's
  // locks taken once rather than per statement.
  auto snapshot = Transaction::read(db);
  if (!snapshot) return std::unexpected(store_failure(std::move(snapshot.error())));

  auto locations = list_money_locations(db, business_id);
  if (!locations) return std::unexpected(store_failure(std::move(locations.error())));
  // The request's own location must exist even when the sale is split or goes on account, as it
  // becomes the ticket's tender either way.
  const MoneyLocation* tender = find_location(*locations, request.money_location_id);
  if (tender == nullptr) return std::unexpected(refuse(till_error::UnknownAccount{}));

  PricedTicket ticket;
  ticket.tender = *tender;
  ticket.lines.reserve(merged.size());
  if (auto priced = price_lines(db, business_id, merged, ticket); !priced) {
    return std::unexpected(std::move(priced.error()));
  }

  ticket.customer_name = owned(trimmed_text(request.customer_name));
  ticket.customer_id = request.customer_id;
  // An empty list counts as no split, so the steps below need only ask whether `payments` is set,
  // and check_split always has a list to read.
  if (request.payments && !request.payments->empty()) ticket.payments = request.payments;
  ticket.on_account = request.on_account;

  if (ticket.on_account) {
    if (ticket.payments) return std::unexpected(rule(till_rule::kOnAccountSplit));
    if (!ticket.customer_name && !ticket.customer_id) {
      return std::unexpected(rule(till_rule::kOnAccountWho));
    }
    // A customer given only by id leaves the part after the dot empty.
    ticket.label = fmt::format("{} \u00b7 {}", kOnAccountLabel, ticket.customer_name.value_or(""));
  } else if (!ticket.payments) {
    ticket.label = ticket.tender.label;
  } else if (auto split = check_split(*locations, ticket); !split) {
    return std::unexpected(std::move(split.error()));
  }

  // Rounding has to come before the cash is counted, because the cash must cover the rounded
  // total.
  if (auto rounded = round_cash(db, ticket); !rounded) {
    return std::unexpected(std::move(rounded.error()));
  }
  if (auto counted = count_tendered(request, ticket); !counted) {
    return std::unexpected(std::move(counted.error()));
  }

  const auto reference = trimmed_text(request.payment_ref);
  // A reference of white space alone was trimmed to none, so it does not refuse a split or an
  // on-account sale.
  if (reference && (ticket.on_account || ticket.payments)) {
    return std::unexpected(rule(till_rule::kPhoneAlone));
  }
  ticket.payment_ref = owned(cut_text(reference, kPaymentRefLimit));
  return ticket;
}

std::expected<Sale, TillError> charge_ticket(Db& db, std::string_view business_id,
                                             const ChargeRequest& request, std::string_view now) {
  // A refused ticket returns here and never reaches record_sale. The read transaction was local to
  // price_ticket, so it is gone before recording starts.
  auto ticket = price_ticket(db, business_id, request);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return record_sale(db, business_id, *ticket, now);
}

}  // namespace qzt
