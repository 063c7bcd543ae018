// Where the interface's requests and the updater's downloads may go, decided
// on the parsed URL.
#include "http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzt::http {
namespace {

const std::vector<std::string> kHosts = {"api.quorvel.example", "quorvel.example"};

struct Case {
  const char* url;
  bool interface;  // the interface's own requests
  bool download;   // update manifests and packages
};

bool allowed(const char* text, bool interface) {
  auto url = parse_url(text);
  if (!url) return false;
  return interface ? check_interface_url(url->get(), kHosts).has_value()
                   : check_download_url(url->get()).has_value();
}

TEST(UrlRules, InterfaceAndDownloadScope) {
  const Case cases[] = {
      // The maker's hosts and their sub-domains, on port 443.
      {"https://api.quorvel.example/v1/products", true, true},
      {"https://API.Quorvel.EXAMPLE/v1", true, true},
      {"https://quorvel.example/", true, true},
      {"https://www.quorvel.example/help?q=1", true, true},
      {"https://eu.api.quorvel.example/v1", true, true},
      {"https://api.quorvel.example:443/v1", true, true},
      // Another port or a look-alike host.
      {"https://api.quorvel.example:8443/v1", false, true},
      {"https://api.quorvel.example.evil/v1", false, true},
      {"https://evilquorvel.example/", false, true},
      {"https://quorvel.example.evil.com/", false, true},
      {"https://api.quorvel.example./v1", false, true},
      {"https://127.0.0.1/", false, true},
      // User-info, even on an allowed host.
      {"https://user@api.quorvel.example/v1", false, false},
      {"https://user:secret@api.quorvel.example/v1", false, false},
      {"http://localhost:8080@evil.example/", false, false},
      {"http://user@localhost:8080/", false, false},
      // Plain http: the local machine only, any port.
      {"http://localhost:8080/x", true, true},
      {"HTTP://LOCALHOST:3000/", true, true},
      {"http://127.0.0.1:1/", true, true},
      {"http://127.0.0.1/", true, true},
      {"http://api.quorvel.example/v1", false, false},
      {"http://[::1]:9000/", false, false},  // the two hosts named, as at sign-in
      {"http://localhost.evil.example/", false, false},
      {"http://127.0.0.2/", false, false},
      {"http://[::ffff:127.0.0.1]/", false, false},
      {"http://[::1%25eth0]:80/", false, false},
      {"http://evil.example#@localhost/", false, false},
      // Not an absolute http or https address.
      {"ftp://localhost/", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"/relative/path", false, false},
      {"localhost:8080/x", false, false},
      {"", false, false},
      {"https://api.quorvel.example/a b", false, false},
      {"https://api.quorvel.example/\r\nX-Injected: 1", false, false},
      // libcurl decodes the host, and connects to the decoded one.
      {"https://api%2equorvel.example/", true, true},
      {"https://evil%2eexample/", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowed(c.url, true), c.interface) << "interface: " << c.url;
    EXPECT_EQ(allowed(c.url, false), c.download) << "download: " << c.url;
  }
}

TEST(UrlRules, RefusalsNameOnlyTheOrigin) {
  auto url = parse_url("https://evil.example:8443/path?token=s3cret");
  ASSERT_TRUE(url.has_value());
  auto refused = check_interface_url(url->get(), kHosts);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "requests may not go to https://evil.example:8443");
}

TEST(UrlRules, ReferencesResolveAgainstTheBase) {
  auto base = parse_url("http://127.0.0.1:5000/a/b?x=1");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"/c", "http://127.0.0.1:5000/c"},
      {"c?y=2", "http://127.0.0.1:5000/a/c?y=2"},
      {"../d", "http://127.0.0.1:5000/d"},
      {"//localhost:6000/e", "http://localhost:6000/e"},
      {"https://quorvel.example/f", "https://quorvel.example/f"},
  };
  for (const auto& [reference, expected] : cases) {
    auto resolved = resolve_url(base->get(), reference);
    ASSERT_TRUE(resolved.has_value()) << reference << ": " << resolved.error();
    EXPECT_EQ(url_text(resolved->get()), expected) << reference;
  }
  EXPECT_FALSE(resolve_url(base->get(), "file:///etc/passwd").has_value());
  EXPECT_FALSE(resolve_url(base->get(), "/a\nb").has_value());
}

}  // namespace
}  // namespace qzt::http
