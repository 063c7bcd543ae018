// Reading back a sale's queued `pos_sale` payload (the outbox row's
// payload_json): the on-account flag and the split's legs, which the
// `sales` row does not keep. Stored payloads can come from an imported
// file, so nothing in them is trusted to be well-formed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "till/records.h"

namespace qzt {

// The payload as one JSON value; text that is not one JSON value (with
// nothing but white space after it) reads as null.
nlohmann::json read_stored_payload(std::string_view payload_json);

// True when the payload's "on_account" is the JSON boolean true.
bool payload_on_account(const nlohmann::json& payload);

// The legs of a split: none unless "payments" is an array with at least one
// item; else its well-formed items in order (objects whose money_location_id
// is a JSON string and whose amount_minor is a JSON integer in the signed
// 64-bit range; 100.0 is not), which may be none at all.
std::optional<std::vector<PaymentLeg>> payload_legs(const nlohmann::json& payload);

}  // namespace qzt
