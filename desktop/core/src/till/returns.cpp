/*
 * Takes a recorded sale back: looks it up in the local store, posts the return to the server and,
 * once that is accepted, marks the local row. The store lock covers the lookups and the marking
 * but not the request, so a process-wide set of claims keeps two returns of one sale apart in the
 * meantime. Till, store and API failures all travel in one ReturnError.
 */
#include "till/returns.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "outbox/queued_path.h"
#include "outbox/words.h"
#include "text/unicode.h"
#include "till/sales.h"
#include "timefmt.h"

namespace qzt {

namespace {

TillError sentence(const char* text) { return TillError{till_error::Rule{text}}; }
ReturnError refused(const char* text) { return ReturnError{sentence(text)}; }
ReturnError store_failure(DbError error) {
  return ReturnError{TillError{till_error::Store{std::move(error)}}};
}

// Shared by all threads of the process, so hold `mutex` for every touch of the set.
struct Claims {
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>, std::less<>> under_way;
};

Claims& claims() {
  static Claims instance;
  return instance;
}

// The sale as far as it may be returned, with the path of its request.
struct Returnable {
  Sale sale;
  std::string path;
};

std::expected<Returnable, ReturnError> look_up(const SharedDb& store, std::string_view business_id,
                                               std::string_view client_ref) {
  // The lambda's end releases the store lock, so the checks below work on a copy of the sale and
  // the caller can send its request unlocked.
  auto found = [&] {
    auto db = store.lock();
    return sale_by_ref(*db, business_id, client_ref);
  }();
  // The outer layer fails when the store does; the inner one is empty when no sale matches.
  if (!found) return std::unexpected(store_failure(std::move(found.error())));
  if (!*found) return std::unexpected(refused(return_rule::kNotHere));
  Sale& sale = **found;
  if (sale.returned_at) return std::unexpected(refused(return_rule::kAlreadyReturned));
  if (!sale.transaction_id || sale.transaction_id->empty()) {
    return std::unexpected(refused(return_rule::kNotOnServer));
  }
  auto path = return_path(*sale.transaction_id);
  if (!path) return std::unexpected(refused(return_rule::kNoPath));
  return Returnable{std::move(sale), std::move(*path)};
}

}  // namespace

std::string return_error_text(const ReturnError& error) {
  if (const auto* till = std::get_if<TillError>(&error.cause)) return till_error_text(*till);
  // The cause has just two alternatives, so this get is reached only with an ApiError.
  return api::api_error_text(std::get<api::ApiError>(error.cause));
}

std::expected<std::string, TillError> return_reason(std::string_view reason) {
  const std::string_view trimmed = trim_white_space(reason);
  if (trimmed.empty()) return std::unexpected(sentence(return_rule::kNoReason));
  return std::string(trimmed);
}

std::optional<std::string> return_path(std::string_view transaction_id) {
  auto segment = path_segment(transaction_id);
  if (!segment) return std::nullopt;
  return fmt::format("{}/{}/return", kSalesPath, *segment);
}

std::optional<ReturnClaim> ReturnClaim::take(std::string_view business_id,
                                             std::string_view client_ref) {
  Key key{std::string(business_id), std::string(client_ref)};
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  // The insert tests and claims in one step under the mutex; its second value is false when the
  // key was already there.
  if (!all.under_way.insert(key).second) return std::nullopt;
  return ReturnClaim(std::move(key));
}

ReturnClaim::~ReturnClaim() {
  // A moved-from claim has no key, so only the final holder removes the entry.
  if (!key_) return;
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  all.under_way.erase(*key_);
}

std::expected<Sale, ReturnError> return_sale(const SharedDb& store, const api::ApiClient& client,
                                             std::string_view business_id,
                                             std::string_view client_ref, std::string_view reason) {
  // This look needs no claim: a sale that can't be returned is refused with its own sentence
  // before anything is claimed.
  if (auto checked = look_up(store, business_id, client_ref); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Declared before `db`, so it is destroyed after the store lock and outlasts the marking;
  // whoever claims the sale next finds returned_at set.
  auto claim = ReturnClaim::take(business_id, client_ref);
  if (!claim) return std::unexpected(refused(return_rule::kUnderWay));
  // A return of this sale that ended between the first look and the claim
  // has marked it by now.
  auto returnable = look_up(store, business_id, client_ref);
  if (!returnable) return std::unexpected(std::move(returnable.error()));

  const nlohmann::json body = {{"reason", reason}};
  // Any 2xx is the server's booking, whatever its body says.
  auto sent = api::request_text(client, api::Method::Post, returnable->path, body);
  if (!sent) return std::unexpected(ReturnError{std::move(sent.error())});

  auto db = store.lock();
  const std::string at = now_rfc3339();
  // An update that matches no row still succeeds, so a missing sale shows only in the read that
  // follows.
  if (auto marked = mark_returned(*db, business_id, client_ref, reason, at); !marked) {
    return std::unexpected(store_failure(std::move(marked.error())));
  }
  auto again = sale_by_ref(*db, business_id, client_ref);
  if (!again) return std::unexpected(store_failure(std::move(again.error())));
  if (!*again) return std::unexpected(refused(return_rule::kVanished));
  return std::move(**again);
}

}  // namespace qzt
