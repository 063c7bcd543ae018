/*
 * Signs in, reads the session, lists the businesses and switches the active one, each with a
 * single request through the client. Calls with a typed answer go through one helper that fetches
 * the text and reads the record; the switch returns plain JSON. Nothing is kept between calls: the
 * token from a login is only returned, and the client passed in is not changed.
 */
#include "api/account_calls.h"

#include <string>

#include "json/json.h"
#include "text/unicode.h"

namespace qzt::api {
namespace {

template <class T>
ApiResult<T> request_record(const ApiClient& client, Method method, std::string_view path,
                            const std::optional<nlohmann::json>& body = std::nullopt) {
  // A blank 2xx answer arrives here as the text "null", so the record reader decides whether it is
  // acceptable.
  auto text = request_text(client, method, path, body);
  if (!text) return std::unexpected(text.error());
  auto record = json::read<T>(*text);
  if (!record) return std::unexpected(ApiError::unexpected(std::move(record.error().message)));
  return std::move(*record);
}

}  // namespace

ApiResult<LoginOut> login(const ApiClient& client, std::string_view email,
                          std::string_view password) {
  nlohmann::json body = {{"email", std::string(trim_white_space(email))},
                         {"password", std::string(password)},
                         {"device_name", "QZT Desktop"}};
  return request_record<LoginOut>(client, Method::Post, "/auth/login-email", body);
}

ApiResult<Session> get_me(const ApiClient& client) {
  return request_record<Session>(client, Method::Get, "/auth/me");
}

ApiResult<std::vector<BusinessSummary>> list_businesses(const ApiClient& client) {
  auto page = request_record<Page<BusinessSummary>>(client, Method::Get, "/businesses");
  if (!page) return std::unexpected(page.error());
  return std::move(page->items);
}

// No idempotency key is passed, so the client sends this over a new connection, where libcurl does
// not repeat it.
ApiResult<nlohmann::json> activate_business(const ApiClient& client, std::string_view business_id) {
  return request(client, Method::Post, "/businesses/active",
                 nlohmann::json{{"business_id", std::string(business_id)}});
}

}  // namespace qzt::api
