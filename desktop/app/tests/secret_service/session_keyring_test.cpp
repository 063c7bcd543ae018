// The session's credential-store functions on the real Secret Service, and
// their texts when there is none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/platform/keyring.h"
#include "app/session/credentials.h"

namespace qzt {
namespace {

constexpr char kService[] = "com.tarnviklabs.qzt.desktop.test";

TEST(SessionKeyring, KeysAndTokensLiveInTheSecretService) {
  if (const char* why = std::getenv("QZT_NO_SECRET_SERVICE")) {
    GTEST_SKIP() << "no Secret Service for this test: " << why;
  }
  auto keyring = platform::make_secret_service_keyring(kService);
  // mkdtemp writes the folder's final name over the X's in place, so the string must be writable
  // and is read as a path only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "qzt-ss-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;

  // A new user: the key goes to the Secret Service and opens the new file.
  {
    // The store is closed at the end of this block, so the later open of the same user starts from
    // the file and the key kept in the keyring.
    auto db = open_user_store(*keyring, dir, "user_7");
    ASSERT_TRUE(db.has_value()) << db.error();
  }
  auto key = keyring_get(*keyring, "dbkey:user_7");
  ASSERT_TRUE(key.has_value()) << key.error();
  ASSERT_TRUE(key->has_value());
  EXPECT_EQ((*key)->size(), 64u);
  EXPECT_TRUE(open_user_store(*keyring, dir, "user_7").has_value()) << "found again";

  ASSERT_TRUE(keyring_set(*keyring, "token:user_7", "tok-1").has_value());
  ASSERT_TRUE(keyring_set(*keyring, "token:user_7", "tok-2").has_value());
  // The second set replaced the first under the same account, so one removal is enough to leave
  // nothing.
  EXPECT_EQ(keyring_get(*keyring, "token:user_7").value(), "tok-2");
  ASSERT_TRUE(keyring->remove("token:user_7").has_value());
  EXPECT_EQ(keyring_get(*keyring, "token:user_7").value(), std::nullopt);
  // Entries outlive the process in the Secret Service; without this, a later run in the same
  // keyring would find this user's key beside a new, empty folder.
  ASSERT_TRUE(keyring->remove("dbkey:user_7").has_value());
  std::filesystem::remove_all(dir);
}

// In a child process of its own, so libsecret's connection is made there.
TEST(SessionKeyring, WithoutASecretServiceTheTextsCarryLibsecretsReason) {
  // The threadsafe style starts the test binary anew for the child instead of going on from a bare
  // fork, so no earlier connection or thread is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child folds its checks into one exit code, as failed expectations there would not reach
  // the parent, and prints the texts for the pattern to match. The read prefix is 39 characters
  // long, so a size above 40 means that a reason follows it. The save error must not contain the
  // secret, and opening a store must fail with the same text as the plain read.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qzt-test-bus", 1);
        auto keyring = platform::make_secret_service_keyring(kService);
        auto read = keyring_get(*keyring, "token:u");
        auto saved = keyring_set(*keyring, "token:u", "secret-value");
        auto store = open_user_store(*keyring, "/nonexistent", "u");
        bool ok = !read && read.error().starts_with("couldn't read from the system keyring: ") &&
                  read.error().size() > 40 && !saved &&
                  saved.error().starts_with("couldn't save to the system keyring: ") &&
                  saved.error().find("secret-value") == std::string::npos && !store &&
                  store.error() == read.error();
        std::fprintf(stderr, "%s\n%s\n", read ? "read ok" : read.error().c_str(),
                     saved ? "saved ok" : saved.error().c_str());
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "couldn't read from the system keyring: ");
}

}  // namespace
}  // namespace qzt
