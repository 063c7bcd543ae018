// The credential-store texts and the four ways open_user_store can go, with
// the file and the credential store checked after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/session/credentials.h"
#include "db/meta.h"
#include "db/store.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using platform::KeyringError;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::TestKeyring;
using testing::write_file;

constexpr char kUser[] = "ab_c.9-Z";
constexpr char kKeyAccount[] = "dbkey:ab_c.9-Z";

bool is_key(const std::string& key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Creates a store file with the key and writes one meta value into it.
void make_store(const std::filesystem::path& path, const std::string& key) {
  auto db = open_db(path, key);
  ASSERT_TRUE(db.has_value()) << db_error_text(db.error());
  ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('marker', 'kept')").has_value());
}

std::string marker(const SharedDb& db) {
  auto store = db.lock();
  auto stmt = store->prepare("SELECT value FROM meta WHERE key = 'marker'");
  if (!stmt || !stmt->step().value_or(false)) return "none";
  return stmt->text(0).value_or("error");
}

TEST(KeyringTexts, NameTheFailureAndCarryTheFacilitysReason) {
  TestKeyring keyring;
  keyring.fail("get", "", {KeyringError::Kind::Unavailable, "Attribute account is invalid: empty"});
  keyring.fail("set", "", {KeyringError::Kind::Failure, "Cannot autolaunch D-Bus"});
  EXPECT_EQ(keyring_get(keyring, "token:u").error(),
            "the system keyring isn't available: Attribute account is invalid: empty");
  EXPECT_EQ(keyring_set(keyring, "token:u", "s").error(),
            "couldn't save to the system keyring: Cannot autolaunch D-Bus");
  keyring.heal();
  keyring.fail("get", "", {KeyringError::Kind::Failure, "The name is not activatable"});
  keyring.fail("set", "", {KeyringError::Kind::Unavailable, "no service"});
  EXPECT_EQ(keyring_get(keyring, "token:u").error(),
            "couldn't read from the system keyring: The name is not activatable");
  EXPECT_EQ(keyring_set(keyring, "token:u", "s").error(),
            "the system keyring isn't available: no service");
  keyring.heal();
  EXPECT_EQ(keyring_get(keyring, "token:u").value(), std::nullopt);
  ASSERT_TRUE(keyring_set(keyring, "token:u", "first").has_value());
  ASSERT_TRUE(keyring_set(keyring, "token:u", "second").has_value());
  EXPECT_EQ(keyring_get(keyring, "token:u").value(), "second");
}

class UserStore : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.path() / "qzt-abc9-Z.db"; }

  TempDir dir;
  TestKeyring keyring;
};

TEST_F(UserStore, KeyAndFileOpenTheExistingStore) {
  const std::string key = new_db_key();
  make_store(path(), key);
  keyring.put(kKeyAccount, key);
  auto db = open_user_store(keyring, dir.path(), kUser);
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(marker(*db), "kept");
  EXPECT_TRUE(db->has_reader());
  EXPECT_EQ(keyring.calls(), std::vector<std::string>{"get dbkey:ab_c.9-Z"});
  EXPECT_EQ(keyring.entries().size(), 1u);
  EXPECT_EQ(keyring.entry(kKeyAccount), key);
}

TEST_F(UserStore, KeyWithoutFileMakesANewStoreWithThatKey) {
  const std::string key = new_db_key();
  keyring.put(kKeyAccount, key);
  {
    auto db = open_user_store(keyring, dir.path(), kUser);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(marker(*db), "none");
    // The snapshot reader of a file made just now reads what the store writes.
    ASSERT_TRUE(db->has_reader());
    ASSERT_TRUE(meta_set(*db->lock(), "marker", "new").has_value());
    EXPECT_EQ(meta_get(**db->lock_reader(), "marker").value(), "new");
  }
  EXPECT_EQ(keyring.calls(), std::vector<std::string>{"get dbkey:ab_c.9-Z"});
  EXPECT_EQ(keyring.entry(kKeyAccount), key);
  EXPECT_EQ(mode_of(path()), 0600);
  EXPECT_TRUE(open_db(path(), key).has_value()) << "the file opens with the stored key";
}

TEST_F(UserStore, AFileWithoutKeyIsRefusedAndLeftUntouched) {
  make_store(path(), new_db_key());
  auto before = read_file(path());
  auto db = open_user_store(keyring, dir.path(), kUser);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), "The local data at " + path().string() +
                            " can't be unlocked: its key is missing from this computer's keyring.");
  EXPECT_EQ(read_file(path()), before);
  EXPECT_TRUE(keyring.entries().empty()) << "no key is written";
  EXPECT_EQ(keyring.calls(), std::vector<std::string>{"get dbkey:ab_c.9-Z"});
  // Anything at the path counts, also a link that leads nowhere.
  std::filesystem::remove(path());
  std::filesystem::create_symlink(dir.path() / "elsewhere.db", path());
  EXPECT_FALSE(open_user_store(keyring, dir.path(), kUser).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.db"));
  EXPECT_TRUE(keyring.entries().empty());
}

TEST_F(UserStore, NoKeyNoFileStoresANewKeyBeforeTheFileExists) {
  std::vector<bool> file_at_set;
  keyring.observe([&](const std::string& call) {
    if (call.starts_with("set ")) file_at_set.push_back(std::filesystem::exists(path()));
  });
  {
    auto db = open_user_store(keyring, dir.path(), kUser);
    ASSERT_TRUE(db.has_value()) << db.error();
  }
  EXPECT_EQ(keyring.calls(),
            (std::vector<std::string>{"get dbkey:ab_c.9-Z", "set dbkey:ab_c.9-Z"}));
  EXPECT_EQ(file_at_set, std::vector<bool>{false});
  auto key = keyring.entry(kKeyAccount);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(is_key(*key)) << *key;
  EXPECT_EQ(mode_of(path()), 0600);
  // The next opening finds the key and the file.
  keyring.clear_calls();
  EXPECT_TRUE(open_user_store(keyring, dir.path(), kUser).has_value());
  EXPECT_EQ(keyring.calls(), std::vector<std::string>{"get dbkey:ab_c.9-Z"});
  // Its WAL and shared-memory files take the database's mode.
  auto db = open_user_store(keyring, dir.path(), kUser);
  ASSERT_TRUE(db.has_value());
  {
    auto store = db->lock();
    ASSERT_TRUE(store->exec("INSERT INTO meta VALUES ('x', 'y')").has_value());
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    auto side = path().string() + suffix;
    EXPECT_EQ(mode_of(side), 0600) << suffix;
  }
}

// Two sign-ins of a new user at once: the second finds the key the first
// stored, so the file is never left under a key that was replaced.
TEST_F(UserStore, TwoOpeningsOfANewUserAtOnceMakeOneKey) {
  std::mutex mutex;
  std::condition_variable both;
  int lookups = 0;
  keyring.observe([&](const std::string& call) {
    if (!call.starts_with("get dbkey:")) return;
    // Each lookup waits a little for the other, so unserialised openings
    // would both find no key.
    std::unique_lock lock(mutex);
    ++lookups;
    both.notify_all();
    both.wait_for(lock, std::chrono::milliseconds(300), [&] { return lookups >= 2; });
  });
  std::expected<SharedDb, std::string> first, second;
  std::thread other([&] { second = open_user_store(keyring, dir.path(), kUser); });
  first = open_user_store(keyring, dir.path(), kUser);
  other.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  auto calls = keyring.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set dbkey:ab_c.9-Z"), 1);
  {
    auto store = first->lock();
    ASSERT_TRUE(store->exec("INSERT INTO meta VALUES ('marker', 'kept')").has_value());
  }
  first = std::unexpected(std::string());
  second = std::unexpected(std::string());
  auto key = keyring.entry(kKeyAccount);
  ASSERT_TRUE(key.has_value());
  keyring.observe(nullptr);
  auto reopened = open_user_store(keyring, dir.path(), kUser);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(marker(*reopened), "kept");
}

TEST_F(UserStore, CredentialStoreFailuresCreateNothing) {
  keyring.fail("get", "dbkey:", {KeyringError::Kind::Failure, "locked"});
  EXPECT_EQ(open_user_store(keyring, dir.path(), kUser).error(),
            "couldn't read from the system keyring: locked");
  keyring.heal();
  keyring.fail("set", "dbkey:", {KeyringError::Kind::Failure, "prompt dismissed"});
  EXPECT_EQ(open_user_store(keyring, dir.path(), kUser).error(),
            "couldn't save to the system keyring: prompt dismissed");
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_TRUE(keyring.entries().empty());
}

TEST_F(UserStore, KeysThatDoNotOpenTheFileAreNeverReplaced) {
  make_store(path(), new_db_key());
  const std::string wrong = new_db_key();
  keyring.put(kKeyAccount, wrong);
  EXPECT_EQ(open_user_store(keyring, dir.path(), kUser).error(),
            "the local database key doesn't open this file (wrong key or not a database)");
  EXPECT_EQ(keyring.entry(kKeyAccount), wrong);
  keyring.put(kKeyAccount, "not-a-key");
  EXPECT_EQ(open_user_store(keyring, dir.path(), kUser).error(),
            "the encryption key must be 64 hex characters");
  EXPECT_EQ(keyring.entry(kKeyAccount), "not-a-key");
  // A key made for a new user whose file then fails to open stays stored.
  TestKeyring fresh;
  write_file(dir.path() / "blocked", "");
  auto failed = open_user_store(fresh, dir.path() / "blocked", "u");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("local database: ")) << failed.error();
  EXPECT_TRUE(fresh.entry("dbkey:u").has_value());
}

// Every file of the store must have a name of at most 255 bytes, the longest
// being the database's with "-journal" while it is made: so 240 characters
// of the filtered id at most. A longer one is refused before the credential
// store is asked, so no key is left behind for a file that cannot be.
TEST_F(UserStore, AUserIdTooLongForTheFileNamesIsRefusedBeforeAnyKey) {
  const std::string refused =
      "The user id from the server is too long to name its local data file on this computer "
      "(at most 240 letters, digits and hyphens).";
  struct Case {
    std::string id;
    bool opens;
  };
  const std::vector<Case> cases = {
      {std::string(240, 'a'), true},
      {std::string(241, 'a'), false},
      {"u-" + std::string(239, '7'), false},
      {std::string(300, 'b'), false},
      // Only the characters kept for the file name count.
      {std::string(240, 'c') + std::string(40, '_'), true},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.id.size()) + " bytes, " + c.id.substr(0, 3);
    TestKeyring fresh;
    auto db = open_user_store(fresh, dir.path(), c.id);
    if (c.opens) {
      ASSERT_TRUE(db.has_value()) << label << ": " << db.error();
      EXPECT_TRUE(fresh.entry("dbkey:" + c.id).has_value()) << label;
    } else {
      ASSERT_FALSE(db.has_value()) << label;
      EXPECT_EQ(db.error(), refused) << label;
      EXPECT_TRUE(fresh.calls().empty()) << label;
      EXPECT_TRUE(fresh.entries().empty()) << label;
    }
  }
}

}  // namespace
}  // namespace qzt
