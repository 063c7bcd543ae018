// qzt-sqlcipher-check: a real SQLCipher 4 for the tests of the store's file
// format. Runs the SQL script on standard input against one database file,
// statement by statement, and prints every result row on a line of its own
// (columns joined by '|', NULL as an empty column). The first failing
// statement ends the program with exit code 1 and SQLite's message on
// standard error.
//
//   qzt-sqlcipher-check [--abandon] DATABASE < script.sql
//
// --abandon ends the process after the script without closing the
// connection, as if it had been killed: the WAL or a hot rollback journal of
// an open transaction stays behind.
#include <sqlite3.h>
#include <unistd.h>

// Debian's sqlite3.h must not stand in for the amalgamation's.
#if SQLITE_VERSION_NUMBER != 3042000
#error "sqlite3.h is not the SQLCipher 4.5.5 amalgamation's"
#endif

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// The statement's text, shortened for a message.
std::string_view head(std::string_view sql) {
  const size_t start = sql.find_first_not_of(" \t\r\n");
  sql = start == std::string_view::npos ? std::string_view() : sql.substr(start);
  return sql.substr(0, std::min(sql.find('\n'), size_t{120}));
}

int fail(sqlite3* db, std::string_view what) {
  std::cerr << "qzt-sqlcipher-check: " << what << ": " << sqlite3_errmsg(db) << " ("
            << sqlite3_extended_errcode(db) << ")\n";
  sqlite3_close_v2(db);
  return 1;
}

void print_row(sqlite3_stmt* stmt) {
  const int columns = sqlite3_column_count(stmt);
  std::string line;
  for (int i = 0; i < columns; ++i) {
    if (i > 0) line += '|';
    if (const auto* text = sqlite3_column_text(stmt, i)) {
      line.append(reinterpret_cast<const char*>(text),
                  static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
  std::cout << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: qzt-sqlcipher-check [--abandon] DATABASE < script.sql\n"
      "  runs the SQL script on standard input against DATABASE (created when missing)\n"
      "  with SQLCipher 4.5.5 and prints each result row, columns joined by '|'\n"
      "  --abandon  end without closing the connection, as if killed\n"
      "  --help     show this and exit\n";
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  bool abandon = false;
  int arg = 1;
  if (arg < argc && std::string_view(argv[arg]) == "--abandon") {
    abandon = true;
    ++arg;
  }
  // A database named like an option is taken for a mistyped one ("./-x" opens such a file).
  if (arg + 1 != argc || std::string_view(argv[arg]).starts_with("-")) {
    std::cerr << "qzt-sqlcipher-check: "
              << (arg + 1 != argc ? "give one database file"
                                  : "unknown option \"" + std::string(argv[arg]) + "\"")
              << "\n"
              << kUsage;
    return 2;
  }
  const std::string script{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[arg], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    return fail(db, "open");
  }
  const char* next = script.c_str();
  while (*next != '\0') {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, next, -1, &stmt, &tail) != SQLITE_OK) {
      return fail(db, head(next));
    }
    const std::string_view sql(next, static_cast<size_t>(tail - next));
    next = tail;
    if (stmt == nullptr) continue;  // white space or a comment
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) print_row(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return fail(db, head(sql));
  }
  std::cout.flush();
  if (abandon) _exit(0);
  if (sqlite3_close(db) != SQLITE_OK) return fail(db, "close");
  return 0;
}
