// Provisional ids: the web interface gives a record it makes while offline
// an id that begins "local-" (a product's "local-prod-", a customer's
// "local-cust-"), compared byte for byte, so "LOCAL-1" is a server's id.
// Such ids stand in queued rows, offline edits, sale lines and held tickets
// until the id remap replaces them by the server's; until then the push
// holds back a row that names one.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/tokens.h"

namespace qzt {

inline constexpr std::string_view kProvisionalPrefix = "local-";
inline constexpr std::string_view kProvisionalProductPrefix = "local-prod-";
inline constexpr std::string_view kProvisionalCustomerPrefix = "local-cust-";

inline bool is_provisional_id(std::string_view id) { return id.starts_with(kProvisionalPrefix); }
inline bool is_provisional_product_id(std::string_view id) {
  return id.starts_with(kProvisionalProductPrefix);
}
inline bool is_provisional_customer_id(std::string_view id) {
  return id.starts_with(kProvisionalCustomerPrefix);
}

// The push looks up tokens of at least this many bytes ("local-" and two).
inline constexpr std::size_t kShortestProvisionalToken = 8;

// True when the whole id is one token the push looks up before it sends a
// row (sync/remap.h): "local-" and at least two more ASCII letters, digits,
// "_" or "-".
inline bool is_provisional_token(std::string_view id) {
  if (!is_provisional_id(id) || id.size() < kShortestProvisionalToken) return false;
  for (char c : id) {
    if (!is_token_byte(c)) return false;
  }
  return true;
}

}  // namespace qzt
