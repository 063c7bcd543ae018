// Runs against a real Secret Service; the ctest entry starts a private D-Bus
// session with an unlocked gnome-keyring-daemon for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/platform/keyring.h"

namespace qzt::platform {
namespace {

TEST(SecretServiceKeyring, StoresReplacesReadsAndClears) {
  if (const char* why = std::getenv("QZT_NO_SECRET_SERVICE")) {
    GTEST_SKIP() << "no Secret Service for this test: " << why;
  }
  auto keyring = make_secret_service_keyring("com.tarnviklabs.qzt.desktop.test");
  const std::string account = "token:user-42";

  auto missing = keyring->get(account);
  ASSERT_TRUE(missing.has_value()) << missing.error().reason;
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(keyring->set(account, "first secret").has_value());
  ASSERT_TRUE(keyring->set(account, "second s\xC3\xA9" "cret").has_value());
  auto found = keyring->get(account);
  ASSERT_TRUE(found.has_value()) << found.error().reason;
  EXPECT_EQ(*found, "second s\xC3\xA9" "cret");

  // Another account of the same service is a separate entry.
  EXPECT_EQ(keyring->get("dbkey:user-42").value(), std::nullopt);

  ASSERT_TRUE(keyring->remove(account).has_value());
  EXPECT_EQ(keyring->get(account).value(), std::nullopt);
  EXPECT_TRUE(keyring->remove(account).has_value());  // already gone is fine
}

TEST(SecretServiceKeyring, EmptyAccountCannotFormAnEntry) {
  auto keyring = make_secret_service_keyring("com.tarnviklabs.qzt.desktop.test");
  auto result = keyring->get("");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, KeyringError::Kind::Unavailable);
}

}  // namespace
}  // namespace qzt::platform
