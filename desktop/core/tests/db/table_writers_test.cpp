// Each table's rows are written by its owner alone: a statement that inserts,
// updates or deletes rows of an owned table stands only in the owner's files,
// and so does a call of a column list's insert builder (db/columns.h) that
// names an owned table; a statement or a builder call whose table is filled
// in at run time stands only where it is listed with its reason. The
// program's sources are read as text: their string literals, comments left
// out, adjacent literals joined, and the calls of the builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
    {"meta", "core/src/db/meta.cpp"},
    {"outbox", "core/src/outbox/row_writes.cpp"},
    {"products", "core/src/catalog/"},
    {"customers", "core/src/catalog/"},
    {"money_locations", "core/src/catalog/"},
    {"sales", "core/src/till/sale_rows.cpp"},
    {"held_sales", "core/src/till/held_rows.cpp"},
    {"local_overrides", "core/src/local_cache/"},
    {"api_snapshots", "core/src/local_cache/snapshots.cpp"},
};

// The files whose write statements name their table at run time.
struct GenericWriter {
  std::string_view file;
  std::string_view reason;
};

constexpr GenericWriter kGenericWriters[] = {
    {"core/src/db/columns.cpp",
     "makes the insert of a column list for the owner that calls it with its table"},
    {"core/src/catalog/mirror_rows.cpp",
     "makes the inserts of the mirror's rows into the table it is given, the mirror's own or "
     "the staged copy that a big pull writes beside it; the catalog owns both"},
    {"core/src/catalog/pull_staging.cpp",
     "empties the staged and retired copies of the mirror's tables that a big pull writes "
     "beside them; the catalog owns them"},
    {"core/src/backup/export.cpp", "writes the backup file's INSERT lines as text and runs none"},
    {"core/src/backup/check.cpp", "the statement forms a backup file may hold, compared, not run"},
};

// The header that declares the column lists' builders: every function there
// whose name ends in "_sql" makes a write statement of the table it is given.
constexpr std::string_view kBuildersHeader = "core/src/db/columns.h";

// A source read as tokens: a word (identifier or number), a run of string
// literals joined as the compiler joins them (with only white space or
// comments between), or any other character. Comments are dropped; a
// character literal is one mark. Escapes other than \" and \\ are kept as
// written.
struct Token {
  enum Kind { Word, Text, Mark } kind;
  std::string text;
};

std::vector<Token> tokens_of(std::string_view source) {
  std::vector<Token> out;
  auto add_text = [&](std::string text) {
    if (!out.empty() && out.back().kind == Token::Text) {
      out.back().text += text;
    } else {
      out.push_back({Token::Text, std::move(text)});
    }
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
    if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"' &&
        (i == 0 || !word_char(source[i - 1]))) {
      const std::size_t open = source.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = source.find(close, open + 1);
      if (end == std::string_view::npos) break;
      add_text(std::string(source.substr(open + 1, end - open - 1)));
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
      add_text(std::move(text));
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
      out.push_back({Token::Mark, "'"});
      continue;
    }
    if (word_char(c)) {
      const std::size_t start = i;
      while (i < source.size() && word_char(source[i])) ++i;
      out.push_back({Token::Word, std::string(source.substr(start, i - start))});
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back({Token::Mark, {c}});
    ++i;
  }
  return out;
}

// The text of each run of string literals.
std::vector<std::string> literal_runs(const std::vector<Token>& tokens) {
  std::vector<std::string> runs;
  for (const Token& token : tokens) {
    if (token.kind == Token::Text) runs.push_back(token.text);
  }
  return runs;
}

// Names given one literal text (`kSalesTable = "sales";`), each with every
// text some source gives it.
using Constants = std::map<std::string, std::set<std::string>>;

void add_constants(const std::vector<Token>& tokens, Constants& constants) {
  for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
    if (tokens[i].kind == Token::Word && tokens[i + 1].kind == Token::Mark &&
        tokens[i + 1].text == "=" && tokens[i + 2].kind == Token::Text &&
        tokens[i + 3].kind == Token::Mark && tokens[i + 3].text == ";") {
      constants[tokens[i].text].insert(tokens[i + 2].text);
    }
  }
}

// The builders' names: the "_sql" functions the header declares.
std::set<std::string> builders_of(const std::vector<Token>& header) {
  std::set<std::string> names;
  for (std::size_t i = 0; i + 1 < header.size(); ++i) {
    if (header[i].kind == Token::Word && header[i].text.ends_with("_sql") &&
        header[i + 1].kind == Token::Mark && header[i + 1].text == "(") {
      names.insert(header[i].text);
    }
  }
  return names;
}

// The table of each call of a builder: the first argument that is a table's
// name, as a literal or a constant (qualified or not) with one text; "*"
// when no argument is.
std::vector<std::string> builder_tables(const std::vector<Token>& tokens,
                                        const std::set<std::string>& builders,
                                        const Constants& constants) {
  static const std::regex table_name(R"re(\w+)re");
  auto table_of = [&](const std::vector<Token>& argument) -> std::optional<std::string> {
    std::optional<std::string> text;
    if (argument.size() == 1 && argument[0].kind == Token::Text) text = argument[0].text;
    const bool name = !argument.empty() && argument.back().kind == Token::Word &&
                      std::all_of(argument.begin(), argument.end(), [](const Token& t) {
                        return t.kind == Token::Word || (t.kind == Token::Mark && t.text == ":");
                      });
    if (name) {
      const auto found = constants.find(argument.back().text);
      if (found != constants.end() && found->second.size() == 1) text = *found->second.begin();
    }
    if (text && std::regex_match(*text, table_name)) return text;
    return std::nullopt;
  };
  std::vector<std::string> tables;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Word || !builders.contains(tokens[i].text) ||
        tokens[i + 1].kind != Token::Mark || tokens[i + 1].text != "(") {
      continue;
    }
    std::vector<std::vector<Token>> arguments(1);
    int depth = 0;
    for (std::size_t j = i + 1; j < tokens.size(); ++j) {
      const Token& token = tokens[j];
      if (token.kind == Token::Mark &&
          (token.text == "(" || token.text == "{" || token.text == "[")) {
        if (depth++ == 0) continue;
      } else if (token.kind == Token::Mark &&
                 (token.text == ")" || token.text == "}" || token.text == "]")) {
        if (--depth == 0) break;
      } else if (depth == 1 && token.kind == Token::Mark && token.text == ",") {
        arguments.emplace_back();
        continue;
      }
      arguments.back().push_back(token);
    }
    std::string table = "*";
    for (const auto& argument : arguments) {
      if (auto named = table_of(argument)) {
        table = *named;
        break;
      }
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

// The tables that the runs' write statements and the builder calls name,
// lower-cased; "*" for a write whose table is filled in at run time
// ("DELETE FROM " + table, "INSERT INTO {}", insert_sql(verb, table, ...)).
// The SQL words are matched in any case when a table name follows, in upper
// case otherwise, as English text may end a sentence in "update".
std::set<std::string> written_tables(const std::vector<Token>& tokens,
                                     const std::set<std::string>& builders,
                                     const Constants& constants) {
  static const std::regex named(
      R"re(\b(?:INSERT(?:\s+OR\s+\w+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+\w+)?|DELETE\s+FROM)\s+(?:main\s*\.\s*)?["`\[]?(\w+))re",
      std::regex::icase);
  static const std::regex open(R"re(\b(?:INTO|UPDATE|DELETE\s+FROM)\s*(?:\{[^}]*\}|$))re");
  std::set<std::string> tables;
  auto add = [&](std::string table) {
    std::transform(table.begin(), table.end(), table.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (table != "set") tables.insert(std::move(table));
  };
  for (const std::string& run : literal_runs(tokens)) {
    for (auto it = std::sregex_iterator(run.begin(), run.end(), named);
         it != std::sregex_iterator(); ++it) {
      add((*it)[1].str());
    }
    if (std::regex_search(run, open)) tables.insert("*");
  }
  for (std::string& table : builder_tables(tokens, builders, constants)) add(std::move(table));
  return tables;
}

// The same for one snippet, whose constants are its own.
std::set<std::string> written_tables(std::string_view source) {
  const std::vector<Token> tokens = tokens_of(source);
  Constants constants;
  add_constants(tokens, constants);
  return written_tables(tokens, {"insert_sql", "checked_insert_sql"}, constants);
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
      {"a column list's insert of a named table",
       R"c(auto sql = insert_sql("OR REPLACE ", "products", names);)c",
       {"products"}},
      {"a column list's insert of a constant's table",
       "constexpr std::string_view kQueue = \"outbox\";\n"
       "std::string sql = qzt::insert_sql(\"\", qzt::kQueue, inserted_names(kColumns));",
       {"outbox"}},
      {"a checked insert whose table is chosen at run time",
       R"c(return checked_insert_sql(replace ? "OR REPLACE " : "", table, own, picked);)c",
       {"*"}},
      {"a builder's name in a comment and a literal",
       "// insert_sql(\"\", \"products\", names)\nlog(\"insert_sql(\\\"customers\\\")\");",
       {}},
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

fs::path desktop_folder() {
  return fs::weakly_canonical(fs::path(QZT_TEST_SOURCE_DIR) / "../../..");
}

bool owns(std::string_view owner, std::string_view file) {
  return owner.ends_with('/') ? file.starts_with(owner) : file == owner;
}

using Sources = std::map<std::string, std::vector<Token>>;

// The program's sources by file, relative to desktop/, read as tokens.
const Sources& program_sources() {
  static const Sources sources = [] {
    Sources out;
    for (const char* tree : {"core/src", "app/src"}) {
      const fs::path root = desktop_folder() / tree;
      if (!fs::is_directory(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        const std::string file = entry.path().lexically_relative(desktop_folder()).generic_string();
        out[file] = tokens_of(read_file(entry.path()));
      }
    }
    return out;
  }();
  return sources;
}

// What the sources write: each write outside its table's owner (or of a
// table named at run time outside the listed files), and which owners and
// listed files were found writing.
struct Writes {
  std::vector<std::string> strays;
  std::set<std::string> owners_seen, generic_seen;
};

Writes writes_of(const Sources& sources) {
  const auto header = sources.find(std::string(kBuildersHeader));
  const std::set<std::string> builders =
      header == sources.end() ? std::set<std::string>{} : builders_of(header->second);
  Constants constants;
  for (const auto& [file, tokens] : sources) add_constants(tokens, constants);
  Writes out;
  const std::set<std::string> none;
  for (const auto& [file, tokens] : sources) {
    // The header declares the builders and calls none.
    const std::set<std::string>& called = file == kBuildersHeader ? none : builders;
    for (const std::string& table : written_tables(tokens, called, constants)) {
      if (table == "*") {
        const bool listed = std::any_of(std::begin(kGenericWriters), std::end(kGenericWriters),
                                        [&](const GenericWriter& g) { return g.file == file; });
        if (listed) {
          out.generic_seen.insert(file);
        } else {
          out.strays.push_back(file + " writes a table named at run time");
        }
        continue;
      }
      for (const Owner& owner : kOwners) {
        if (owner.table != table) continue;
        if (owns(owner.owner, file)) {
          out.owners_seen.insert(std::string(owner.table));
        } else {
          out.strays.push_back(file + " writes " + table + ", which " + std::string(owner.owner) +
                               " owns");
        }
      }
    }
  }
  return out;
}

TEST(TableWriters, EveryOwnedTableIsWrittenOnlyByItsOwner) {
  const Sources& sources = program_sources();
  ASSERT_TRUE(sources.contains(std::string(kBuildersHeader)))
      << "the builders are no longer in " << kBuildersHeader;
  EXPECT_TRUE(builders_of(sources.at(std::string(kBuildersHeader))).contains("insert_sql"))
      << "the builders are no longer in " << kBuildersHeader;
  const Writes writes = writes_of(sources);
  EXPECT_GT(sources.size(), 100u);
  EXPECT_EQ(writes.strays, std::vector<std::string>{});
  // A list that no longer matches the sources says so.
  for (const Owner& owner : kOwners) {
    EXPECT_TRUE(writes.owners_seen.contains(std::string(owner.table)))
        << "no write of " << owner.table << " found in " << owner.owner;
  }
  for (const GenericWriter& writer : kGenericWriters) {
    EXPECT_FALSE(writer.reason.empty());
    EXPECT_TRUE(writes.generic_seen.contains(std::string(writer.file)))
        << writer.file << " is listed but writes no table named at run time";
  }
}

// The program's sources with one write more, in a file that does not own
// its table: the test above would name it and nothing else.
TEST(TableWriters, AStrayWriteOfAnOwnedTableIsNamed) {
  struct Case {
    const char* name;
    const char* file;
    const char* added;
    std::string stray;
  } cases[] = {
      {"the builder's insert of a named table", "core/src/backup/import.cpp",
       R"c(auto sql = insert_sql("OR REPLACE ", "products", names);)c",
       "core/src/backup/import.cpp writes products, which core/src/catalog/ owns"},
      {"the builder's insert of an owner's constant", "core/src/backup/import.cpp",
       R"c(auto sql = qzt::insert_sql("", kOutboxTable, names);)c",
       "core/src/backup/import.cpp writes outbox, which core/src/outbox/row_writes.cpp owns"},
      {"the builder's insert of a table chosen at run time", "core/src/backup/import.cpp",
       R"c(auto sql = insert_sql(verb, insert.table->name, names);)c",
       "core/src/backup/import.cpp writes a table named at run time"},
      {"the checked insert in a neighbour of the owner", "core/src/till/held_rows.cpp",
       R"c(return checked_insert_sql("", kSalesTable, own, picked);)c",
       "core/src/till/held_rows.cpp writes sales, which core/src/till/sale_rows.cpp owns"},
      {"a statement", "core/src/sync/sync_log.cpp",
       R"c(auto gone = db.cached("DELETE FROM meta WHERE key = ?1");)c",
       "core/src/sync/sync_log.cpp writes meta, which core/src/db/meta.cpp owns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources sources = program_sources();
    ASSERT_TRUE(sources.contains(c.file));
    std::vector<Token>& tokens = sources[c.file];
    for (Token& token : tokens_of(c.added)) tokens.push_back(std::move(token));
    EXPECT_EQ(writes_of(sources).strays, std::vector<std::string>{c.stray});
  }
}

}  // namespace
}  // namespace qzt
