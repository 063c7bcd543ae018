// The test of a failing random source swaps OpenSSL's RAND_METHOD, an
// interface deprecated in OpenSSL 3 but still honoured by RAND_bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "db/store.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <openssl/rand.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>

#include "db/cipher_vfs.h"
#include "files.h"
#include "log.h"
#include "support/db_helpers.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

// The two keys differ only in their first digit, 8 against 9, so a search for a prefix of one
// never matches the other, and each has to be searched for by itself.
constexpr char kKey[] = "8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92";
constexpr char kOtherKey[] = "9d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92";

TEST(DbKey, NewKeysAre64LowerCaseHexDigitsAndDiffer) {
  const std::string a = new_db_key();
  const std::string b = new_db_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// 0x00 and 0x0f show that a byte below 0x10 keeps its leading zero: without that the digits would
// run together and the text would be shorter than two digits per byte.
TEST(DbKey, HexEncodeWritesTwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa0ff");
  EXPECT_EQ(hex_encode({}), "");
}

// RAND_bytes reports success as 1, so the 0 here is a failure and the buffer is left unfilled.
int failing_random(unsigned char*, int) { return 0; }
int random_status() { return 0; }

// Replaces the random source of the whole process and never puts it back, so it may run only in
// the child process of a death test.
void make_key_without_random_source() {
  // Static because OpenSSL keeps the pointer it is given and not a copy. The two filled function
  // slots before the status are the ones for bytes and pseudo-random bytes.
  static RAND_METHOD broken = {nullptr, failing_random, nullptr,
                               nullptr, failing_random, random_status};
  RAND_set_rand_method(&broken);
  (void)new_db_key();
}

// EXPECT_DEATH runs the call in a process of its own and matches the message against its stderr,
// so the tests in this process keep the real random source. Googletest runs suites whose names end
// in DeathTest ahead of the others.
TEST(DbKeyDeathTest, ABrokenRandomSourceEndsTheProcess) {
  EXPECT_DEATH(make_key_without_random_source(), "the OS random number generator is unavailable");
}

struct KeyCase {
  const char* name;
  std::string key;
  bool accepted;
};

// Googletest finds this by its name and argument type, and shows a failing case by its name
// instead of by the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class OpenDbKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(OpenDbKeys, OnlyExactly64HexDigitsAreAKey) {
  test::TempDir dir;
  auto db = open_db(dir / "store.db", GetParam().key);
  if (GetParam().accepted) {
    ASSERT_TRUE(db) << db_error_text(db.error());
    // Reading the version shows that the accepted key gives a usable store with its schema in
    // place. A change that raises the schema version has to change this 10 too.
    EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);
  } else {
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DbError::Kind::BadKey);
    EXPECT_EQ(db_error_text(db.error()), "the encryption key must be 64 hex characters");
  }
}

// Apart from the length cases and the empty key, each refused key is 64 bytes long, so only the
// check of the characters can refuse it: NonAscii is 62 digits plus 2 bytes, and QuoteInjection
// swaps 2 digits for 2 quotes. UpperCase is 8 mixed digits followed by 56 times A.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDbKeys,
    ::testing::Values(KeyCase{"LowerCase", kKey, true},
                      KeyCase{"UpperCase", std::string(64, 'A').replace(0, 8, "0123BCDE"), true},
                      KeyCase{"Short63", std::string(kKey).substr(0, 63), false},
                      KeyCase{"Long65", std::string(kKey) + "0", false},
                      KeyCase{"LetterG", std::string(kKey).replace(10, 1, "g"), false},
                      // 64 bytes, one character of them outside ASCII (two bytes).
                      KeyCase{"NonAscii", std::string(kKey).substr(0, 62) + "\xc3\xa9", false},
                      KeyCase{"Empty", "", false},
                      KeyCase{"QuoteInjection", std::string(kKey).replace(0, 2, "'\""), false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Fixes the order of the checks: the path is tried before the key is judged, so the malformed key
// gives Sqlite here and not BadKey. SQLite creates a missing file but never a missing folder.
TEST(OpenDb, AnUnopenablePathIsSqliteEvenWithABadKey) {
  test::TempDir dir;
  for (const char* key : {"not a key", kKey}) {
    auto db = open_db(dir / "missing-folder" / "store.db", key);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DbError::Kind::Sqlite);
    EXPECT_EQ(db_error_text(db.error()), "local database: unable to open database file");
  }
}

// The inner scopes close each connection before the next one opens the file, so the later opens
// read what was stored and not the state of a live connection.
TEST(OpenDb, ReopeningKeepsDataAndAnotherKeyIsWrongKey) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  {
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('session_json', '{}')"));
  }
  {
    std::string upper = kKey;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto db = open_db(path, upper);  // the same key in upper case
    ASSERT_TRUE(db) << db_error_text(db.error());
    EXPECT_EQ(test::text_of(*db, "SELECT value FROM meta WHERE key = 'session_json'"), "{}");
  }
  auto db = open_db(path, kOtherKey);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, DbError::Kind::WrongKey);
  EXPECT_EQ(db_error_text(db.error()),
            "the local database key doesn't open this file (wrong key or not a database)");
}

TEST(OpenDb, TheKeyReachesNoLogLineAndNoErrorText) {
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  add_log_sink(sink);
  test::TempDir dir;
  std::vector<std::string> texts;
  // The first pass creates the store with kKey and adds no text; the second finds that file with
  // the other key and adds the wrong-key text.
  for (const char* key : {kKey, kOtherKey}) {
    auto db = open_db(dir / "store.db", key);
    if (!db) texts.push_back(db_error_text(db.error()));
  }
  auto bad = open_db(dir / "store.db", std::string(kKey).substr(0, 63));
  ASSERT_FALSE(bad);
  texts.push_back(db_error_text(bad.error()));
  remove_log_sink(sink);
  ASSERT_EQ(texts.size(), 2u);  // the wrong key and the bad key
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(kOtherKey), std::string::npos);
    // The 63 digits are the refused key itself and also the start of kKey, so one search covers
    // both.
    EXPECT_EQ(text.find(std::string(kKey).substr(0, 63)), std::string::npos);
  }
  // Searching for the first 32 digits also catches a log line that holds a key cut short, as long
  // as that half is there.
  EXPECT_EQ(lines.str().find(std::string(kKey).substr(0, 32)), std::string::npos);
  EXPECT_EQ(lines.str().find(std::string(kOtherKey).substr(0, 32)), std::string::npos);
}

// Of these settings SQLite stores only the journal mode and the page size in the file. The others
// belong to the connection and fall back to defaults unless they are set at every open.
TEST(OpenDb, TheConnectionIsSetUpAsTheStoreNeeds) {
  test::TempDir dir;
  auto db = open_db(dir / "store.db", kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::text_of(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(test::scalar(*db, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(test::scalar(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(test::scalar(*db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(test::scalar(*db, "PRAGMA temp_store"), 2);  // MEMORY
  EXPECT_EQ(test::scalar(*db, "PRAGMA page_size"), 4096);
}

// Files that are not this store: each open fails without changing a byte.
struct ForeignFile {
  const char* name;
  // A plain function pointer, so the cases below can pass a lambda only if it captures nothing.
  void (*make)(const std::filesystem::path&);
  DbError::Kind kind;
};

void PrintTo(const ForeignFile& c, std::ostream* os) { *os << c.name; }

void make_plain_sqlite(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // Naming SQLite's own "unix" VFS writes an ordinary unencrypted file, whichever VFS is the
  // default at the time.
  ASSERT_EQ(sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            "unix"),
            SQLITE_OK);
  Db db(raw);
  ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('plain');"));
}

// A process that dies after committing leaves its frames in the WAL.
void make_plain_sqlite_wal(const std::filesystem::path& path) {
  ASSERT_EQ(test::in_child([&] {
              sqlite3* raw = nullptr;
              sqlite3_open_v2(path.string().c_str(), &raw,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix");
              Db db(raw);
              bool ok = db.exec(
                              "PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT);"
                              "INSERT INTO t VALUES ('plain');")
                            .has_value();
              // Closing the last connection in the normal way would copy the WAL into the database
              // and delete it, and the case would then be the same as PlainSqlite.
              test::abandon(std::move(db));
              return ok ? 0 : 1;
            }),
            0);
}

void make_random_bytes(const std::filesystem::path& path, size_t size) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 gen(1234);
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(gen());
  test::write_bytes(path, bytes);
}

void make_encrypted_with_other_key(const std::filesystem::path& path) {
  auto db = open_db(path, kOtherKey);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('a', 'b')"));
}

// A killed writer's WAL; with `grow`, the file grew, so page 1 is in it too.
void make_encrypted_wal_with_other_key(const std::filesystem::path& path, bool grow) {
  // The exit code tells which step failed: 1 for the open, 2 for the statement.
  ASSERT_EQ(test::in_child([&] {
              auto db = open_db(path, kOtherKey);
              if (!db) return 1;
              // 20000 bytes do not fit in four pages of 4096 (16384), so the table has to add
              // pages to the file.
              const char* sql = grow ? "CREATE TABLE big AS SELECT zeroblob(20000) AS b"
                                     : "INSERT INTO meta VALUES ('a', 'b')";
              if (!db->exec(sql)) return 2;
              test::abandon(std::move(*db));
              return 0;
            }),
            0);
  // Proves that the WAL outlived the child. Without it the case could pass while testing nothing
  // more than OtherKey.
  ASSERT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
}

class OpenDbForeignFiles : public ::testing::TestWithParam<ForeignFile> {};

TEST_P(OpenDbForeignFiles, FailWithoutChangingAnyFile) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  GetParam().make(path);
  const auto before = test::snapshot(dir.path());
  // An ASSERT that fails inside a make function leaves only that function, so this stops the test
  // when no file was made; two empty snapshots would compare equal.
  ASSERT_FALSE(before.empty());
  {
    auto db = open_db(path, kKey);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, GetParam().kind) << db_error_text(db.error());
    EXPECT_EQ(db_error_text(db.error()).find(kKey), std::string::npos);
  }
  // The whole folder is compared, not just store.db, so a side file that the failed open leaves
  // behind counts as a change too.
  EXPECT_EQ(test::snapshot(dir.path()), before);
}

// The sizes cover different shapes: 8 * 4096 is whole pages, 5000 is one page and 904 bytes, 7 is
// shorter than SQLite's 16-byte header string, and 9000 is two pages and 808 bytes. All must read
// as WrongKey, none as Sqlite.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDbForeignFiles,
    ::testing::Values(
        ForeignFile{"PlainSqlite", make_plain_sqlite, DbError::Kind::WrongKey},
        ForeignFile{"PlainSqliteWithWal", make_plain_sqlite_wal, DbError::Kind::WrongKey},
        ForeignFile{"OtherKey", make_encrypted_with_other_key, DbError::Kind::WrongKey},
        ForeignFile{"OtherKeyWithWal",
                    [](const auto& p) { make_encrypted_wal_with_other_key(p, false); },
                    DbError::Kind::WrongKey},
        ForeignFile{"OtherKeyWithPageOneInWal",
                    [](const auto& p) { make_encrypted_wal_with_other_key(p, true); },
                    DbError::Kind::WrongKey},
        ForeignFile{"RandomPages", [](const auto& p) { make_random_bytes(p, 8 * 4096); },
                    DbError::Kind::WrongKey},
        ForeignFile{"RandomOddSize", [](const auto& p) { make_random_bytes(p, 5000); },
                    DbError::Kind::WrongKey},
        ForeignFile{"TinyFile", [](const auto& p) { make_random_bytes(p, 7); },
                    DbError::Kind::WrongKey},
        ForeignFile{"TextFile", [](const auto& p) { std::ofstream(p) << std::string(9000, 'x'); },
                    DbError::Kind::WrongKey}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The outcome of open_db as one line: "S text", "W text" or "B text" for a
// failure of kind Sqlite, WrongKey or BadKey, "ok" for a store.
std::string outcome_of(const DbResult<Db>& db) {
  if (db) return "ok";
  const char* kind = db.error().kind == DbError::Kind::Sqlite     ? "S "
                     : db.error().kind == DbError::Kind::WrongKey ? "W "
                                                                  : "B ";
  return kind + db_error_text(db.error());
}

// Everything a pipe carries until its writers close it.
std::string read_all(int fd) {
  std::string out;
  char buffer[512];
  for (;;) {
    // Returns 0 only when no process holds the write end any more, so a caller has to close its
    // own copy first or this loop never ends.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// open_db(store, kKey) in a forked child after `limit` (a file size cap,
// another user, which end with the child); its outcome_of comes back
// through a pipe.
std::string open_in_child(const std::filesystem::path& store, const std::function<bool()>& limit) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // The limit is applied after the fork, so it never binds the test process. The child's one short
  // line fits in the pipe's buffer, which lets it finish before the parent starts to read.
  int code = test::in_child([&] {
    ::close(fds[0]);
    // The limit has to be in force before open_db runs; if it cannot be set, code 3 keeps an
    // unlimited open from being taken for the outcome.
    if (!limit()) return 3;
    return write_all(fds[1], outcome_of(open_db(store, kKey))) ? 0 : 2;
  });
  ::close(fds[1]);
  std::string outcome = read_all(fds[0]);
  ::close(fds[0]);
  return code == 0 ? outcome : "the child failed";
}

// A full disk: no file may grow, so the wal-index cannot be made. The cap
// binds root too.
std::string open_where_files_cannot_grow(const std::filesystem::path& store) {
  return open_in_child(store, [] {
    std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    const rlimit none{0, 0};
    // The cap counts for regular files and not for pipes, so the child can still send its outcome.
    return ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  });
}

// Takes away the capabilities that let root pass over file modes, so the
// modes bind this process as they bind any owner.
bool give_up_root_file_access() {
  // Pid 0 means the calling thread. Version 3 of the interface spreads the capability bits over
  // two 32-bit words, hence the array.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // Reads the current sets first, so that capset gives back everything except the bits cleared
  // below. For an ordinary user those bits are already clear and the call changes nothing.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // Picks the word and then the bit: CAP_DAC_OVERRIDE is 1, so it is bit 1 of data[0].
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A read-only folder and file. Root passes over file modes, so the child
// first gives up the capabilities for that.
std::string open_in_read_only_folder(const std::filesystem::path& store) {
  const auto dir = store.parent_path();
  ::chmod(store.c_str(), 0444);
  ::chmod(dir.c_str(), 0555);
  // The modes are set before the fork and restored after the child has ended, because the caller
  // opens the same store again for writing and the folder has to be removable.
  std::string outcome = open_in_child(store, give_up_root_file_access);
  ::chmod(dir.c_str(), 0700);
  ::chmod(store.c_str(), 0600);
  return outcome;
}

// Another process holds the store locked for longer than the busy wait.
std::string open_while_another_process_holds_it(const std::filesystem::path& store) {
  // `ready` carries the child's word that it holds the lock; `done` carries no data, and its
  // closing tells the child to let go.
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return "no pipe";
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    // Opened after the fork, since an SQLite connection must not be carried from one process into
    // another.
    auto db = open_db(store, kKey);
    // In WAL mode BEGIN EXCLUSIVE alone still lets others read; the exclusive locking mode is what
    // shuts them out. The insert is never committed, so the row does not stay in the store.
    bool locked = db && db->exec(
                              "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"
                              "INSERT INTO meta VALUES ('held', 'x');")
                            .has_value();
    (void)write_all(ready[1], locked ? "y" : "n");
    char byte = 0;
    (void)::read(done[0], &byte, 1);  // holds on until the parent closes its end
    // Leaves without running destructors or the exit handlers copied from the test process; the
    // system drops the locks with the process.
    _exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  std::string outcome = "the holder could not lock";
  char locked = 0;
  // A child that died early gives a read of 0 and one that could not lock sends "n"; either way
  // the outcome keeps the text set above.
  if (::read(ready[0], &locked, 1) == 1 && locked == 'y')
    outcome = outcome_of(open_db(store, kKey));
  ::close(done[1]);
  ::close(ready[0]);
  // The close of done[1] has to come before the wait: the child sits in its read until then, and
  // both processes would wait for each other.
  int status = 0;
  ::waitpid(holder, &status, 0);
  return outcome;
}

// A store that cannot be written or read just now, opened with its own key,
// fails with SQLite's own reason: the wrong-key text would invite the user
// to throw the data away. The same file then opens normally.
TEST(OpenDb, AStoreThatCannotBeWrittenIsNotAWrongKey) {
  struct Case {
    const char* name;
    std::string (*open)(const std::filesystem::path& store);
    // The exact line from outcome_of, so the kind is checked together with SQLite's reason.
    const char* outcome;
  } cases[] = {
      {"files cannot grow", open_where_files_cannot_grow, "S local database: disk I/O error"},
      {"read-only folder", open_in_read_only_folder,
       "S local database: attempt to write a readonly database"},
      {"locked by another process", open_while_another_process_holds_it,
       "S local database: database is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new folder, so that no limit or lock of one case touches the store of the
    // next.
    test::TempDir dir;
    const auto store = dir / "store.db";
    {
      auto db = open_db(store, kKey);
      ASSERT_TRUE(db) << db_error_text(db.error());
      ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('kept', 'yes')"));
    }
    EXPECT_EQ(c.open(store), c.outcome);

    // With the obstacle gone the same key must open the file and find the row, which shows that
    // the failed open did no harm to the data.
    auto db = open_db(store, kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    EXPECT_EQ(test::text_of(*db, "SELECT value FROM meta WHERE key = 'kept'"), "yes");
  }
}

}  // namespace
}  // namespace qzt
