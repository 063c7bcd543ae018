// The fake cloud's sale returns: POST /pos/sales/{transaction}/return with a
// JSON object whose "reason" is a text. Each transaction is returned once;
// the server keeps what it booked.
#include <string>

#include "fake_cloud.h"

namespace qzt::fake {

namespace {

// The 422 body: "detail" is a list with one entry, whose "loc" leads to the "reason" field of the
// body.
Reply no_reason() {
  return Reply::json(422, {{"detail", nlohmann::json::array({{{"loc", {"body", "reason"}},
                                                              {"msg", "Field required"},
                                                              {"type", "missing"}}})}});
}

}  // namespace

std::vector<SaleReturn> FakeCloud::sale_returns() const {
  // Copied under the lock, so the caller can read the list while serving threads book more.
  std::lock_guard lock(mutex_);
  return sale_returns_;
}

void FakeCloud::add_return_routes() {
  route("POST", "/pos/sales/{transaction}/return", [this](const Request& request) {
    if (!authorized(request)) return unauthorized(request);
    const nlohmann::json body = request.json();
    // A body that is not JSON arrives as null and fails is_object(). contains() must come before
    // the [] lookup, which on a const object needs the key to exist. An empty reason passes.
    if (!body.is_object() || !body.contains("reason") || !body["reason"].is_string()) {
      return no_reason();
    }
    // Decoded before comparing, so "a%2Db" and "a-b" count as the same transaction.
    SaleReturn booked{percent_decoded(request.params.at("transaction")),
                      body["reason"].get<std::string>()};
    // Held from the search to the push_back: of two simultaneous returns of one sale, one gets 200
    // and the other 409.
    std::lock_guard lock(mutex_);
    for (const SaleReturn& earlier : sale_returns_) {
      if (earlier.transaction_id == booked.transaction_id) {
        return Reply::json(409, {{"detail", "This sale has already been returned."}});
      }
    }
    sale_returns_.push_back(booked);
    return Reply::json(200, {{"id", "ret_" + std::to_string(sale_returns_.size())},
                             {"transaction_id", booked.transaction_id},
                             {"reason", booked.reason},
                             {"status", "returned"}});
  });
}

}  // namespace qzt::fake
