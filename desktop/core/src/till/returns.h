// Returning a whole sale. A return is not queued: it goes to the server at
// once (POST "/pos/sales/{transaction id}/return" with {"reason": ...}, no
// idempotency key, outside any sync run), and only when the server accepts
// it does the till mark its own copy of the sale returned. Only a sale the
// server knows, by the transaction id it gave the sale at syncing, can be
// returned; a returned sale stays returned.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api/client.h"
#include "db/sqlite.h"
#include "till/records.h"
#include "till/sale_rows.h"
#include "till/till_error.h"

namespace qzt {

// The sentences of a return that cannot go ahead.
namespace return_rule {
inline constexpr char kNoReason[] = "Say why it's coming back.";
inline constexpr char kNotHere[] = "That sale isn't on this till.";
inline constexpr char kAlreadyReturned[] = "This sale was already returned.";
inline constexpr char kNotOnServer[] =
    "This sale hasn't reached the server yet. Sync first, then return it.";
inline constexpr char kNoPath[] =
    "This sale's server id can't be used in a request path, so it can't be returned.";
inline constexpr char kUnderWay[] = "This sale's return is already on its way.";
inline constexpr char kVanished[] = "The sale vanished.";
}  // namespace return_rule

// Why a return failed: a till sentence or a store failure (TillError), or
// the server's refusal or the network's failure (ApiError).
struct ReturnError {
  std::variant<TillError, api::ApiError> cause;
};

// The sentence, the store's text or the API client's text.
std::string return_error_text(const ReturnError& error);

// The reason trimmed of white space at both ends; kNoReason when nothing is
// left. It has no length limit. Checked before anything else, signed out too.
std::expected<std::string, TillError> return_reason(std::string_view reason);

// The request path for a transaction id: "/pos/sales/" + the id as one
// path segment (path_segment) + "/return". None for an id that the path
// rule refuses ("", "." and "..", or one holding "/", "\" or a control
// character).
std::optional<std::string> return_path(std::string_view transaction_id);

// The mark a return leaves on the sale is written by its owner:
// mark_returned() of till/sale_rows.h.

// A return under way in this process, keyed by business and client
// reference; released when it goes. While one is held, no second return of
// that sale can be claimed.
class ReturnClaim {
 public:
  // None while that sale's return is under way already.
  static std::optional<ReturnClaim> take(std::string_view business_id, std::string_view client_ref);

  ReturnClaim(ReturnClaim&& other) noexcept : key_(std::exchange(other.key_, std::nullopt)) {}
  ReturnClaim& operator=(ReturnClaim&&) = delete;
  ReturnClaim(const ReturnClaim&) = delete;
  ReturnClaim& operator=(const ReturnClaim&) = delete;
  ~ReturnClaim();

 private:
  using Key = std::pair<std::string, std::string>;
  explicit ReturnClaim(Key key) : key_(std::move(key)) {}
  std::optional<Key> key_;
};

// The return after its reason was checked (`reason` as return_reason gave
// it), in this order, the first failure ending it:
//  1. Under the store lock, the business's sale by client reference
//     (kNotHere), not yet returned (kAlreadyReturned), with a transaction
//     id (kNotOnServer when it has none or an empty one) that return_path
//     takes (kNoPath).
//  2. The claim on the sale's return (kUnderWay); then 1 once more under
//     the claim, so a return that ended meanwhile is seen.
//  3. With the store unlocked, the request through `client`. Any 2xx
//     answer is the server's booking, whatever its body; a refusal or a
//     network failure is the ApiError, and nothing is written.
//  4. Under one store lock: mark_returned with the time of now_rfc3339(),
//     then the sale read again (kVanished when it is gone), which is the
//     answer.
// The claim is released on every way out.
std::expected<Sale, ReturnError> return_sale(const SharedDb& store, const api::ApiClient& client,
                                             std::string_view business_id,
                                             std::string_view client_ref, std::string_view reason);

}  // namespace qzt
