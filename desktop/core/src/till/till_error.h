// The till's one error type: why a ticket was refused, or the store failure
// that stopped it. Each kind has one display text (till_error_text), which
// the till's commands answer unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "db/sqlite.h"

namespace qzt {

namespace till_error {

struct EmptyTicket {};
struct TooManyItems {  // "A sale can have at most {limit} different items."
  int64_t limit;
};
struct QuantityOutOfRange {  // "Quantity for {name} must be between 1 and {limit}."
  std::string name;
  int64_t limit;
};
struct NotInCatalog {  // names the line's product id
  std::string product_id;
};
struct NotEnoughStock {  // "Only {available} {name} left, and the ticket has {wanted}."
  int64_t available;     // the product's stock; shown as 0 when below 0
  std::string name;
  int64_t wanted;  // the ticket's quantity of the product so far
};
struct UnknownAccount {};
struct MixedCurrencies {
  std::string ticket;  // the first product's currency
  std::string other;
};
struct ShortTender {};
struct NegativePrice {
  std::string name;
};
struct Rule {  // a whole sentence, shown as it is
  std::string sentence;
};
struct Store {
  DbError error;
};

}  // namespace till_error

struct TillError {
  std::variant<till_error::EmptyTicket, till_error::TooManyItems, till_error::QuantityOutOfRange,
               till_error::NotInCatalog, till_error::NotEnoughStock, till_error::UnknownAccount,
               till_error::MixedCurrencies, till_error::ShortTender, till_error::NegativePrice,
               till_error::Rule, till_error::Store>
      kind;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
};

// The sentences of the Rule kind.
namespace till_rule {
inline constexpr char kOnAccountSplit[] = "A sale on account isn't split across payments.";
inline constexpr char kOnAccountWho[] = "Say who is taking this on account.";
inline constexpr char kSplitParts[] = "A split payment has 2 to 6 parts.";
inline constexpr char kSplitZero[] = "Every part of a split must be more than zero.";
inline constexpr char kSplitRepeat[] = "Each part of a split goes to a different account.";
inline constexpr char kPhoneAlone[] = "A phone payment pays the whole sale on its own.";
// A figure of the sale (a line, the total, a split's sum, the rounding, the
// amount due or the change) does not fit the till's 64-bit amounts.
inline constexpr char kTooLarge[] = "That sale's amounts are too large for the till.";
}  // namespace till_rule

// The display text; a store failure shows the store's own text.
std::string till_error_text(const TillError& error);

}  // namespace qzt
