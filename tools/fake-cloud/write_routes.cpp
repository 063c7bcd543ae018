// The fake cloud's write endpoints: till sales, drawer cash movements and the
// writes the old version's queue brings in (customers, products, stock
// moves). Each books a write once per idempotency key.
#include <fmt/format.h>

#include "fake_cloud.h"

namespace qzt::fake {

namespace {

Reply not_an_object() {
  return Reply::json(
      422, {{"detail", nlohmann::json::array({{{"loc", {"body"}},
                                               {"msg", "Input should be a valid dictionary"},
                                               {"type", "dict_type"}}})}});
}

// The body's members with the server's own put over them.
nlohmann::json record_of(const Request& request, nlohmann::json own) {
  // The body must be an object, which book() checks before any record is made. A member in both
  // takes the server's value: a client's own "id" is replaced.
  nlohmann::json record = request.json();
  for (auto& [key, value] : own.items()) record[key] = value;
  return record;
}

}  // namespace

std::vector<Booking> FakeCloud::bookings() const {
  std::lock_guard lock(mutex_);
  return bookings_;
}

std::vector<Booking> FakeCloud::bookings_at(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<Booking> out;
  for (const auto& booking : bookings_) {
    if (booking.path == path) out.push_back(booking);
  }
  return out;
}

void FakeCloud::on_booked(std::function<void(const Booking&)> hook) {
  std::lock_guard lock(mutex_);
  // Replaces the hook set before; an empty function turns it off.
  on_booked_ = std::move(hook);
}

// Looking up the key, making the record and storing it happen under one lock, so two requests with
// the same key cannot both book. `make` runs under that lock too, which is why the makers below
// can change counters and catalog lists directly.
Reply FakeCloud::book(const Request& request, int status,
                      const std::function<nlohmann::json(const Request&, uint64_t)>& make) {
  if (!authorized(request)) return unauthorized(request);
  if (!request.json().is_object()) return not_an_object();
  // A request without the header has an empty key and is booked anew each time.
  const std::string key = request.header("Idempotency-Key").value_or("");
  Booking booked;
  std::function<void(const Booking&)> hook;
  {
    std::lock_guard lock(mutex_);
    if (!key.empty()) {
      // A repeat gets the stored answer: `make` is not run, no number is used up and the hook is
      // not called.
      if (auto seen = booked_keys_.find(key); seen != booked_keys_.end()) {
        return Reply::json(status, bookings_[seen->second].answer);
      }
    }
    booked = Booking{request.method, request.path, key, request.json(),
                     make(request, bookings_.size() + 1)};
    // Taken before the push, the size is the index the new booking will have. An index stays valid
    // when the list grows, unlike a pointer.
    if (!key.empty()) booked_keys_.emplace(key, bookings_.size());
    bookings_.push_back(booked);
    hook = on_booked_;
  }
  // Called after the lock is released, so a hook may call bookings() without blocking on it;
  // `booked` is this call's own copy.
  if (hook) hook(booked);
  return Reply::json(status, booked.answer);
}

void FakeCloud::add_write_routes() {
  route("POST", "/pos/sales", [this](const Request& request) {
    return book(request, 201, [this](const Request& r, uint64_t n) {
      // Two counters: `n` numbers bookings of every kind, `sales` only sales. After two new
      // customers, the first sale is sale_3 with receipt R-0001 and fiscal number FDN-000001.
      const uint64_t sales = ++sales_booked_;
      const std::string fdn = fmt::format("FDN-{:06}", sales);
      return record_of(r, {{"id", fmt::format("sale_{}", n)},
                           {"receipt_number", fmt::format("R-{:04}", sales)},
                           {"transaction_id", fmt::format("txn_{}", n)},
                           {"fiscal",
                            {{"fiscal_number", fdn},
                             {"antifake_code", fmt::format("AF{:04}", sales)},
                             {"status", "issued"},
                             {"qr_code", "efris:" + fdn}}}});
    });
  });
  route("POST", "/pos/shifts/{shift}/cash-movements", [this](const Request& request) {
    return book(request, 201, [](const Request& r, uint64_t n) {
      // The shift comes from the path and overrides a "shift_id" in the body.
      return record_of(r, {{"id", fmt::format("cm_{}", n)}, {"shift_id", r.params.at("shift")}});
    });
  });
  // New customers and products join the catalog that the next pull reads.
  route("POST", "/customers", [this](const Request& request) {
    return book(request, 201, [this](const Request& r, uint64_t n) {
      auto record = record_of(r, {{"id", fmt::format("cus_{}", n)}});
      // Runs within book(), so a repeated key cannot add the same customer twice.
      customers_.push_back(record);
      return record;
    });
  });
  route("POST", "/products", [this](const Request& request) {
    return book(request, 201, [this](const Request& r, uint64_t n) {
      auto record = record_of(r, {{"id", fmt::format("prod_{}", n)}});
      products_.push_back(record);
      return record;
    });
  });
  for (const char* move : {"stock-receipts", "stock-adjustments"}) {
    // Doubled braces are literal to fmt, giving "/products/{product}/stock-receipts". These moves
    // are only booked; the product's record in the catalog is left as it is.
    route("POST", fmt::format("/products/{{product}}/{}", move), [this](const Request& request) {
      return book(request, 201, [](const Request& r, uint64_t n) {
        return record_of(
            r, {{"id", fmt::format("stk_{}", n)}, {"product_id", r.params.at("product")}});
      });
    });
  }
}

}  // namespace qzt::fake
