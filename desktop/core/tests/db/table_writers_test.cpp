// Each table's rows are written by its owner alone: a statement that inserts,
// updates or deletes rows of an owned table stands only in the owner's files,
// and a statement whose table is filled in at run time only where it is
// listed with its reason. The program's sources are read as text: their
// string literals, comments left out, adjacent literals joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qzt {
namespace {

namespace fs = std::filesystem;

// The owner of a table: one file, or every file of a folder (ending "/"),
// relative to desktop/.
struct Owner {
  std::string_view table;
  std::string_view owner;
};

constexpr Owner kOwners[] = {
    {"outbox", "core/src/outbox/row_writes.cpp"},
    {"products", "core/src/catalog/"},
    {"customers", "core/src/catalog/"},
    {"money_locations", "core/src/catalog/"},
    {"sales", "core/src/till/sale_rows.cpp"},
    {"held_sales", "core/src/till/held_rows.cpp"},
};

// The files whose write statements name their table at run time.
struct GenericWriter {
  std::string_view file;
  std::string_view reason;
};

constexpr GenericWriter kGenericWriters[] = {
    {"core/src/db/columns.cpp",
     "makes the insert of a column list for its caller: the till's owners, and the backup "
     "import, which runs a backup file's rows into the table the file names, with the columns "
     "the backup declares for it (backup/tables.cpp)"},
    {"core/src/catalog/pull_staging.cpp",
     "empties the staged and retired copies of the mirror's tables that a big pull writes "
     "beside them; the catalog owns them"},
    {"core/src/backup/export.cpp", "writes the backup file's INSERT lines as text and runs none"},
    {"core/src/backup/check.cpp", "the statement forms a backup file may hold, compared, not run"},
};

// The text of each run of string literals, comments dropped; literals with
// only white space or comments between them are one run, as the compiler
// joins them. Escapes other than \" and \\ are kept as written.
std::vector<std::string> literal_runs(std::string_view source) {
  std::vector<std::string> runs;
  bool joinable = false;  // nothing but space and comments since the last literal
  auto add = [&](std::string text) {
    if (joinable && !runs.empty()) {
      runs.back() += text;
    } else {
      runs.push_back(std::move(text));
    }
    joinable = true;
  };
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (source.substr(i, 2) == "//") {
      i = source.find('\n', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (source.substr(i, 2) == "/*") {
      const std::size_t end = source.find("*/", i + 2);
      i = end == std::string_view::npos ? source.size() : end + 2;
      continue;
    }
    if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"') {
      const std::size_t open = source.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = source.find(close, open + 1);
      if (end == std::string_view::npos) break;
      add(std::string(source.substr(open + 1, end - open - 1)));
      i = end + close.size();
      continue;
    }
    if (c == '"') {
      std::string text;
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
          const char escaped = source[++i];
          if (escaped != '"' && escaped != '\\') text += '\\';
          text += escaped;
        } else {
          text += source[i];
        }
      }
      ++i;
      add(std::move(text));
      continue;
    }
    if (c == '\'') {
      // After a digit or a letter it separates digits (1'000); else a character.
      if (i > 0 && word_char(source[i - 1])) {
        ++i;
        continue;
      }
      for (++i; i < source.size() && source[i] != '\''; ++i) {
        if (source[i] == '\\') ++i;
      }
      ++i;
      joinable = false;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') joinable = false;
    ++i;
  }
  return runs;
}

// The tables that the runs' write statements name, lower-cased; "*" for a
// write whose table is filled in at run time ("DELETE FROM " + table,
// "INSERT INTO {}"). The SQL words are matched in any case when a table
// name follows, in upper case otherwise, as English text may end a sentence
// in "update".
std::set<std::string> written_tables(std::string_view source) {
  static const std::regex named(
      R"re(\b(?:INSERT(?:\s+OR\s+\w+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+\w+)?|DELETE\s+FROM)\s+(?:main\s*\.\s*)?["`\[]?(\w+))re",
      std::regex::icase);
  static const std::regex open(R"re(\b(?:INTO|UPDATE|DELETE\s+FROM)\s*(?:\{[^}]*\}|$))re");
  std::set<std::string> tables;
  for (const std::string& run : literal_runs(source)) {
    for (auto it = std::sregex_iterator(run.begin(), run.end(), named);
         it != std::sregex_iterator(); ++it) {
      std::string table = (*it)[1].str();
      std::transform(table.begin(), table.end(), table.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (table != "set") tables.insert(std::move(table));
    }
    if (std::regex_search(run, open)) tables.insert("*");
  }
  return tables;
}

TEST(TableWriters, TheReaderFindsTheWritesOfEveryFormAndNothingElse) {
  struct Case {
    const char* name;
    const char* source;
    std::set<std::string> tables;
  } cases[] = {
      {"an insert", R"c(db.cached("INSERT INTO products (id) VALUES (?1)");)c", {"products"}},
      {"an insert or ignore, lower case",
       R"c(run("insert or ignore into Customers (id) values (?1)");)c",
       {"customers"}},
      {"an insert or replace and a replace",
       R"c(a("INSERT OR REPLACE INTO outbox VALUES (1)"); b("REPLACE INTO meta VALUES (1)");)c",
       {"outbox", "meta"}},
      {"literals joined across lines and a comment",
       "x(\"UPDATE \"  // the table\n   \"money_locations SET sort_order = 0\");",
       {"money_locations"}},
      {"a raw string",
       "const char* m = R\"sql(\nCREATE TABLE t (a);\nDELETE FROM products;\n)sql\";",
       {"products"}},
      {"a schema prefix", R"c(x("DELETE FROM main.customers");)c", {"customers"}},
      {"an upsert's update",
       R"c(x("INSERT INTO sales (a) VALUES (1) ON CONFLICT(a) DO UPDATE SET a = 2");)c",
       {"sales"}},
      {"a table filled in by +",
       R"c(run_bound(db, "DELETE FROM " + table + " WHERE id = ?1");)c",
       {"*"}},
      {"a table filled in by fmt", R"c(fmt::format("INSERT {}INTO {} (", a, b);)c", {"*"}},
      {"reads only",
       R"c(x("SELECT name FROM products WHERE id IN (SELECT id FROM customers)");)c",
       {}},
      {"comments only", "// DELETE FROM products\n/* UPDATE customers SET name = 1 */", {}},
      {"an English sentence", R"c(log("could not look for an update");)c", {}},
      {"digit separators and a quote character",
       R"c(int n = 1'000; char q = '"'; f("UPDATE customers SET name = ?1");)c",
       {"customers"}},
      {"a table whose name begins with another's",
       R"c(run("INSERT INTO salesmen (a) VALUES (1)");)c",
       {"salesmen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written_tables(c.source), c.tables);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool owns(std::string_view owner, std::string_view file) {
  return owner.ends_with('/') ? file.starts_with(owner) : file == owner;
}

TEST(TableWriters, EveryOwnedTableIsWrittenOnlyByItsOwner) {
  const fs::path desktop = fs::weakly_canonical(fs::path(QZT_TEST_SOURCE_DIR) / "../../..");
  std::vector<std::string> strays;
  std::set<std::string> owners_seen, generic_seen;
  std::size_t files = 0;
  for (const char* tree : {"core/src", "app/src"}) {
    ASSERT_TRUE(fs::is_directory(desktop / tree)) << desktop / tree;
    for (const auto& entry : fs::recursive_directory_iterator(desktop / tree)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      ++files;
      const std::string file = entry.path().lexically_relative(desktop).generic_string();
      for (const std::string& table : written_tables(read_file(entry.path()))) {
        if (table == "*") {
          const bool listed = std::any_of(std::begin(kGenericWriters), std::end(kGenericWriters),
                                          [&](const GenericWriter& g) { return g.file == file; });
          if (listed) {
            generic_seen.insert(file);
          } else {
            strays.push_back(file + " writes a table named at run time");
          }
          continue;
        }
        for (const Owner& owner : kOwners) {
          if (owner.table != table) continue;
          if (owns(owner.owner, file)) {
            owners_seen.insert(std::string(owner.table));
          } else {
            strays.push_back(file + " writes " + table + ", which " + std::string(owner.owner) +
                             " owns");
          }
        }
      }
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_EQ(strays, std::vector<std::string>{});
  // A list that no longer matches the sources says so.
  for (const Owner& owner : kOwners) {
    EXPECT_TRUE(owners_seen.contains(std::string(owner.table)))
        << "no write of " << owner.table << " found in " << owner.owner;
  }
  for (const GenericWriter& writer : kGenericWriters) {
    EXPECT_FALSE(writer.reason.empty());
    EXPECT_TRUE(generic_seen.contains(std::string(writer.file)))
        << writer.file << " is listed but writes no table named at run time";
  }
}

}  // namespace
}  // namespace qzt
