// Provisional ids: the web interface gives a record it makes while offline
// an id that begins "local-" (a product's "local-prod-", a customer's
// "local-cust-"), compared byte for byte, so "LOCAL-1" is a server's id.
// Such ids stand in queued rows, offline edits, sale lines and held tickets
// until the id remap replaces them by the server's; until then the push
// holds back a row that names one.
#pragma once

#include <string_view>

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

}  // namespace qzt
