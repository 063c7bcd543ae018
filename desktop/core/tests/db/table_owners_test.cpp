// Each table's rows are written by its owner alone: no other source file of
// the program (desktop/*/src) holds a statement that inserts, updates or
// deletes them. Tests and benchmarks set up rows their own way and are not
// looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qzt {
namespace {

namespace fs = std::filesystem;

// One SQL text of a source file: the contents of its string literals, those
// that follow one another with only white space between them joined (so a
// statement split over lines is one text), with the line it starts on.
struct SqlText {
  std::string text;
  int line = 0;
};

std::vector<SqlText> string_literals(std::string_view source) {
  std::vector<SqlText> out;
  int line = 1;
  bool joinable = false;  // only white space since the last literal
  auto add = [&](std::string text, int at) {
    if (joinable && !out.empty()) {
      out.back().text += text;
    } else {
      out.push_back({std::move(text), at});
    }
    joinable = true;
  };
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '\n') ++line;
    if (source.substr(i, 2) == "//") {
      i = source.find('\n', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (source.substr(i, 2) == "/*") {
      const std::size_t end = source.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? source.size() : end + 2;
      line += static_cast<int>(std::count(source.begin() + i, source.begin() + stop, '\n'));
      i = stop;
      continue;
    }
    if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"' &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
      const std::size_t open = source.find('(', i + 2);
      const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = source.find(close, open);
      const std::string_view body = source.substr(open + 1, end - open - 1);
      add(std::string(body), line);
      line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
      i = end + close.size();
      continue;
    }
    // A quote between digits (1'000) only separates them.
    if (c == '\'' && i > 0 && i + 2 < source.size() &&
        std::isalnum(static_cast<unsigned char>(source[i - 1])) &&
        std::isalnum(static_cast<unsigned char>(source[i + 1])) && source[i + 2] != '\'') {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string text;
      std::size_t j = i + 1;
      for (; j < source.size() && source[j] != c; ++j) {
        if (source[j] == '\\' && j + 1 < source.size()) ++j;
        text += source[j];
      }
      if (c == '"') {
        add(std::move(text), line);
      } else {
        joinable = false;
      }
      i = j + 1;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
    ++i;
  }
  return out;
}

// The tables the texts of `source` insert into, update or delete from, each
// with its line.
struct Write {
  std::string table;
  int line = 0;
  bool operator==(const Write&) const = default;
};

std::vector<Write> sql_writes(std::string_view source) {
  static const std::regex kWrite(
      R"(\b(?:INSERT(?:\s+OR\s+\w+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+\w+)?|DELETE\s+FROM)\s+["`]?(\w+))",
      std::regex::icase);
  std::vector<Write> out;
  for (const SqlText& literal : string_literals(source)) {
    for (std::sregex_iterator it(literal.text.begin(), literal.text.end(), kWrite), end; it != end;
         ++it) {
      out.push_back({(*it)[1].str(), literal.line});
    }
  }
  return out;
}

TEST(TableOwners, TheScanFindsStatementsHoweverTheyAreWritten) {
  struct Case {
    const char* source;
    std::vector<Write> writes;
  };
  const Case cases[] = {
      {R"src(run("INSERT INTO sales (a) VALUES (?1)");)src", {{"sales", 1}}},
      {R"src(run("INSERT OR IGNORE INTO "
              "held_sales (id) VALUES (?1)");)src",
       {{"held_sales", 1}}},
      {"x;\nrun(\"UPDATE sales SET a = 1\");\n", {{"sales", 2}}},
      {"run(R\"sql(\nDELETE FROM held_sales WHERE id = 1\n)sql\");", {{"held_sales", 1}}},
      {R"src(run("insert or replace into sales (a) values (1)");)src", {{"sales", 1}}},
      {R"src(run("DELETE FROM outbox"); run("UPDATE outbox SET a = 1");)src",
       {{"outbox", 1}, {"outbox", 1}}},
      // Prose and reads are no writes; a literal after code is not joined.
      {"// INSERT INTO sales (a)\n/* UPDATE sales SET */ run(\"SELECT * FROM sales\");", {}},
      {R"src(log("we update"); f(); g("sales"); h('"');)src", {}},
      {R"src(run("INSERT INTO salesmen (a) VALUES (1)");)src", {{"salesmen", 1}}},
      {R"src(wait(10'000); run("DELETE FROM sales"); c = L'x'; run("UPDATE sales SET a = 1");)src",
       {{"sales", 1}, {"sales", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_writes(c.source), c.writes) << c.source;
}

// desktop/, from this group's folder desktop/core/tests/db.
fs::path desktop_dir() { return fs::path(QZT_TEST_SOURCE_DIR) / ".." / ".." / ".."; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SourceFile {
  std::string name;  // relative to desktop/, with "/"
  std::vector<Write> writes;
};

const std::vector<SourceFile>& program_sources() {
  static const std::vector<SourceFile> files = [] {
    std::vector<SourceFile> out;
    const fs::path root = desktop_dir();
    for (const char* part : {"core/src", "app/src"}) {
      for (const auto& entry : fs::recursive_directory_iterator(root / part)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        out.push_back({fs::relative(entry.path(), root).generic_string(),
                       sql_writes(read_file(entry.path()))});
      }
    }
    std::sort(out.begin(), out.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    return out;
  }();
  return files;
}

TEST(TableOwners, OnlyTheOwnerWritesItsTable) {
  struct Owner {
    const char* table;
    const char* file;  // relative to desktop/
  };
  const Owner owners[] = {
      {"outbox", "core/src/outbox/row_writes.cpp"},
      {"sales", "core/src/till/sale_rows.cpp"},
      {"held_sales", "core/src/till/held_rows.cpp"},
  };
  ASSERT_GT(program_sources().size(), 100u) << "the sources were not found under " << desktop_dir();
  for (const Owner& owner : owners) {
    std::vector<std::string> others;
    bool owner_writes = false;
    for (const SourceFile& file : program_sources()) {
      for (const Write& write : file.writes) {
        if (write.table != owner.table) continue;
        if (file.name == owner.file) {
          owner_writes = true;
        } else {
          others.push_back(file.name + ":" + std::to_string(write.line));
        }
      }
    }
    EXPECT_TRUE(owner_writes) << owner.file << " no longer writes " << owner.table;
    EXPECT_EQ(others, std::vector<std::string>{})
        << owner.table << " is written outside " << owner.file;
  }
}

}  // namespace
}  // namespace qzt
