// The account and business calls of the cloud API. Each is one request()
// whose answer is read into its record; a record that does not read is an
// Unexpected failure naming it ("struct Session", ...).
//
//   auto client = new_api_client(server_url, std::nullopt);
//   auto signed_in = login(client, email, password);    // LoginOut
//   auto mine = new_api_client(server_url, signed_in->access_token);
//   auto session = get_me(mine);                       // Session
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "api/account.h"
#include "api/client.h"

namespace qzt::api {

// POST /auth/login-email. The email is sent without white space at its ends,
// the password exactly as given.
ApiResult<LoginOut> login(const ApiClient& client, std::string_view email,
                          std::string_view password);

// GET /auth/me: the user and the active business.
ApiResult<Session> get_me(const ApiClient& client);

// GET /businesses: the entries of the answer's page; no paging.
ApiResult<std::vector<BusinessSummary>> list_businesses(const ApiClient& client);

// POST /businesses/active; any answer, 204 included.
ApiResult<nlohmann::json> activate_business(const ApiClient& client, std::string_view business_id);

}  // namespace qzt::api
