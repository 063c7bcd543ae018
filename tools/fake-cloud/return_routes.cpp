// The fake cloud's sale returns: POST /pos/sales/{transaction}/return with a
// JSON object whose "reason" is a text. Each transaction is returned once;
// the server keeps what it booked.
#include <string>

#include "fake_cloud.h"

namespace qzt::fake {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A path segment as the server reads it: each %XX is the byte it names.
std::string decoded_segment(std::string_view segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && hex_value(segment[i + 1]) >= 0 &&
        hex_value(segment[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(segment[i + 1]) * 16 + hex_value(segment[i + 2]));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

Reply no_reason() {
  return Reply::json(422, {{"detail", nlohmann::json::array({{{"loc", {"body", "reason"}},
                                                              {"msg", "Field required"},
                                                              {"type", "missing"}}})}});
}

}  // namespace

std::vector<SaleReturn> FakeCloud::sale_returns() const {
  std::lock_guard lock(mutex_);
  return sale_returns_;
}

void FakeCloud::add_return_routes() {
  route("POST", "/pos/sales/{transaction}/return", [this](const Request& request) {
    if (!authorized(request)) return unauthorized(request);
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("reason") || !body["reason"].is_string()) {
      return no_reason();
    }
    SaleReturn booked{decoded_segment(request.params.at("transaction")),
                      body["reason"].get<std::string>()};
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
