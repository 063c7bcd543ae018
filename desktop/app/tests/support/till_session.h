// Till commands on the session fixture: signed in to business B1 of the
// till's test shop (core's support/till_catalog.h) with the real schema, the
// wakes and events of each call counted (support/command_steps.h).
#pragma once

#include <optional>
#include <string>

#include "support/command_steps.h"
#include "support/schema_store.h"
#include "support/till_catalog.h"

namespace qzt::testing {

class TillSessionFixture : public CommandStepsFixture {
 protected:
  void SetUp() override { sign_in(test_business("B1")); }

  // A fresh store with the shop, for the business given (none: signed in
  // without one).
  void sign_in(std::optional<ActiveBusiness> business,
               std::string server_url = "http://127.0.0.1:1/v1",
               std::optional<std::string> token = std::string("token-1")) {
    set_session(state(), schema_session(std::move(server_url), std::move(token), business));
    db_ = current_session(state())->db;
    test::seed_till_shop(*db_.lock());
  }

  SharedDb db_;
};

}  // namespace qzt::testing
