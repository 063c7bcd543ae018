// What an SQL export says about itself: the program's version, when it was
// made, and the signed-in user and active business it was made for. Built
// afresh for each export from the session and dropped after it.
#pragma once

#include <optional>
#include <string>

namespace qzt {

struct BackupInfo {
  std::string app_version;                   // the program's own version
  std::string exported_at;                   // now_rfc3339 when the info was built
  std::optional<std::string> user_id;        // absent signed out
  std::optional<std::string> user_email;     // absent signed out or without an e-mail address
  std::optional<std::string> business_id;    // absent without an active business
  std::optional<std::string> business_name;  // absent exactly when business_id is
  std::optional<std::string> base_currency;  // absent exactly when business_id is

  // An export for one business covers only that business's rows; any other
  // (no active business, or an empty id) covers every business in the store.
  bool for_one_business() const { return business_id && !business_id->empty(); }
};

}  // namespace qzt
