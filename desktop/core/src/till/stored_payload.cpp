/*
 * Stored text is parsed into one JSON value, which the two lookups then query for members. No
 * function here returns an error.
 */
#include "till/stored_payload.h"

#include "json/json.h"
#include "json/strict.h"

namespace qzt {

nlohmann::json read_stored_payload(std::string_view payload_json) {
  auto parsed = json::parse_value(payload_json);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

bool payload_on_account(const nlohmann::json& payload) {
  return json::flag_member(payload, "on_account") == true;
}

std::optional<std::vector<PaymentLeg>> payload_legs(const nlohmann::json& payload) {
  const nlohmann::json* payments = json::find_member(payload, "payments");
  if (payments == nullptr || !payments->is_array() || payments->empty()) return std::nullopt;
  std::vector<PaymentLeg> legs;
  for (const nlohmann::json& item : *payments) {
    const nlohmann::json* location = json::find_member(item, "money_location_id");
    // A malformed leg drops out by itself, so three items whose second has a numeric location give
    // two legs.
    if (location == nullptr || !location->is_string()) continue;
    auto amount = json::integer_member(item, "amount_minor");
    if (!amount) continue;
    legs.push_back({location->get<std::string>(), *amount});
  }
  return legs;
}

}  // namespace qzt
