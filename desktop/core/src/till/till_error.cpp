/*
 * Turns a TillError into its sentence by visiting the variant with Text, which has one overload
 * per kind. A kind added to the variant does not compile until it gets an overload here. Most
 * sentences are built in this file; Rule and Store bring their own text with them.
 */
#include "till/till_error.h"

#include <fmt/format.h>

#include <algorithm>

namespace qzt {

namespace {

struct Text {
  std::string operator()(const till_error::EmptyTicket&) const { return "The ticket is empty."; }
  std::string operator()(const till_error::TooManyItems& e) const {
    return fmt::format("A sale can have at most {} different items.", e.limit);
  }
  std::string operator()(const till_error::QuantityOutOfRange& e) const {
    return fmt::format("Quantity for {} must be between 1 and {}.", e.name, e.limit);
  }
  std::string operator()(const till_error::NotInCatalog& e) const {
    // The error carries the product id and no name, so the id is what the cashier sees.
    return fmt::format("{} isn't in this till's catalog any more. Sync, then try again.",
                       e.product_id);
  }
  std::string operator()(const till_error::NotEnoughStock& e) const {
    // Stock of -3 with 2 wanted reads "Only 0 ... left, and the ticket has 2". The explicit
    // int64_t is needed because the literal 0 is an int.
    return fmt::format("Only {} {} left, and the ticket has {}.", std::max<int64_t>(e.available, 0),
                       e.name, e.wanted);
  }
  std::string operator()(const till_error::UnknownAccount&) const {
    return "That payment account isn't on this till. Sync, then try again.";
  }
  std::string operator()(const till_error::MixedCurrencies& e) const {
    return fmt::format("This ticket mixes {} and {}. Ring each currency up as its own sale.",
                       e.ticket, e.other);
  }
  std::string operator()(const till_error::ShortTender&) const {
    return "The customer handed over less than the total.";
  }
  std::string operator()(const till_error::NegativePrice& e) const {
    return fmt::format("The price for {} can't be below zero.", e.name);
  }
  std::string operator()(const till_error::Rule& e) const { return e.sentence; }
  std::string operator()(const till_error::Store& e) const { return db_error_text(e.error); }
};

}  // namespace

std::string till_error_text(const TillError& error) { return std::visit(Text{}, error.kind); }

}  // namespace qzt
