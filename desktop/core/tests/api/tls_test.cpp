// The client over TLS: the fake cloud served with a certificate made by the
// test, trusted through the test CA file, and what the client does with a
// certificate that no trusted root vouches for.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "api/client.h"
#include "fake_cloud.h"
#include "slow_link.h"
#include "support/proxy_trap.h"

namespace qzt::api {
namespace {

using fake::FakeCloud;
using fake::TestCertificate;
using fake::TrustedCertificateFile;

class Tls : public testing::Test {
 protected:
  ApiClient client(std::string base_url, const TrustedCertificateFile* ca) {
    auto made = new_api_client(base_url, cloud.issue_token());
    if (ca != nullptr) trust_test_ca(made, ca->path());
    return made;
  }

  TestCertificate served = TestCertificate::make();
  FakeCloud cloud{served};
  TrustedCertificateFile trusted{served};
  TrustedCertificateFile other{TestCertificate::make()};
};

TEST_F(Tls, OnlyTheTestCertificateIsTrusted) {
  fake::SlowLink link(cloud.port(), std::chrono::milliseconds(2));
  const std::string through_link = "https://127.0.0.1:" + std::to_string(link.port()) + "/v1";
  struct Case {
    const char* name;
    std::string base;
    const TrustedCertificateFile* ca;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"the served certificate", cloud.base_url(), &trusted, true},
      {"by the name localhost", "https://localhost:" + std::to_string(cloud.port()) + "/v1",
       &trusted, true},
      {"through a slow link", through_link, &trusted, true},
      {"another test certificate", cloud.base_url(), &other, false},
      {"the system's roots alone", cloud.base_url(), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.clear_requests();
    auto me = request(client(c.base, c.ca), Method::Get, "/auth/me");
    ASSERT_EQ(me.has_value(), c.answered) << (me ? me->dump() : api_error_text(me.error()));
    if (c.answered) {
      EXPECT_EQ((*me)["user"]["email"], FakeCloud::kEmail);
      EXPECT_EQ(cloud.request_count(), 1u);
      continue;
    }
    EXPECT_EQ(me.error().kind, ApiError::Kind::Network);
    const std::string text = api_error_text(me.error());
    EXPECT_TRUE(text.starts_with("can't reach the server: ")) << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    EXPECT_EQ(cloud.request_count(), 0u) << "no request goes over a connection it doesn't trust";
  }
  EXPECT_EQ(link.connections(), 1u);
}

// A test CA file set on a client of another server would let a stand-in
// answer in that server's name; such a client sends nothing at all.
TEST_F(Tls, ATestCaFileHoldsOnlyForAServerOnThisComputer) {
  test::ProxyTrap trap;
  test::ProxyVariables proxies({{"https_proxy", trap.url()}, {"HTTPS_PROXY", trap.url()}});
  for (const char* base :
       {"https://cloud.invalid/v1", "https://10.0.0.1/v1", "https://127.0.0.1.cloud.invalid/v1"}) {
    SCOPED_TRACE(base);
    auto me = request(client(base, &trusted), Method::Get, "/auth/me");
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(api_error_text(me.error()),
              "can't reach the server: a test CA file is set for a server that is not on this "
              "computer");
  }
  EXPECT_EQ(trap.received(), std::vector<std::string>{}) << "nothing went out, not even a CONNECT";
}

}  // namespace
}  // namespace qzt::api
