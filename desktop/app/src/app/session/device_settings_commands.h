// Device settings: small JSON documents the interface keeps per computer and
// per signed-in user, stored uninterpreted in the user's meta table under
// "device:" + the key exactly as given.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/command.h"

namespace qzt {

// The stored document, or null when there is none or its text is not JSON.
Answer device_setting_get(Job& job, std::string key);

// Stores the document as compact JSON with object keys in byte order,
// replacing an earlier one; answers null.
Answer device_setting_set(Job& job, std::string key, nlohmann::json value);

}  // namespace qzt
