// The README's table of commands against the program's table: every command
// in the same order, each with its argument keys in decoding order, so a
// page written from the README sends the keys the commands read.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "support/app_fixture.h"
#include "support/readme.h"

namespace qzt {
namespace {

struct Row {
  std::string name;
  std::vector<std::string> keys;  // without the `?` that marks an optional key
  bool operator==(const Row&) const = default;
};

// A README row with the keys it marks optional.
struct ReadmeRow {
  Row row;
  std::vector<bool> optional;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  out << row.name << "(";
  for (std::size_t i = 0; i < row.keys.size(); ++i) out << (i ? ", " : "") << row.keys[i];
  return out << ")";
}

// The words between backquotes of a cell, each with whether a `?` follows
// it: "`a`, `b`?" gives a and b?.
std::vector<std::pair<std::string, bool>> backquoted(const std::string& cell) {
  std::vector<std::pair<std::string, bool>> out;
  for (std::size_t open = cell.find('`'); open != std::string::npos;) {
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    out.emplace_back(cell.substr(open + 1, close - open - 1),
                     close + 1 < cell.size() && cell[close + 1] == '?');
    open = cell.find('`', close + 1);
  }
  return out;
}

// The rows of the README's table headed "| command | its argument keys |".
std::vector<ReadmeRow> readme_rows() {
  std::vector<ReadmeRow> rows;
  std::istringstream text(testing::readme_text());
  std::string line;
  bool in_table = false;
  while (std::getline(text, line)) {
    if (line.starts_with("| command | its argument keys |")) {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("| `")) break;
    std::vector<std::string> cells;
    std::istringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(cell);
    EXPECT_GE(cells.size(), 2u) << line;
    if (cells.size() < 2) continue;
    const auto names = backquoted(cells[0]);
    EXPECT_EQ(names.size(), 1u) << line;
    if (names.size() != 1) continue;
    const auto keys = backquoted(cells[1]);
    EXPECT_EQ(keys.empty(), cells[1].find("none") != std::string::npos) << line;
    ReadmeRow row{{names[0].first, {}}, {}};
    for (const auto& [key, optional] : keys) {
      row.row.keys.push_back(key);
      row.optional.push_back(optional);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(ReadmeCommands, TheTableNamesEveryCommandWithItsArgumentKeysInOrder) {
  std::vector<Row> program;
  for (const auto& row : command_table()) {
    program.push_back(Row{std::string(row.name), {row.args.begin(), row.args.end()}});
  }
  std::vector<Row> readme;
  for (const auto& row : readme_rows()) readme.push_back(row.row);
  ASSERT_FALSE(readme.empty())
      << "the README has no table headed \"| command | its argument keys |\"";
  EXPECT_EQ(readme.size(), program.size());
  for (std::size_t i = 0; i < std::max(readme.size(), program.size()); ++i) {
    const Row none{"(none)", {}};
    EXPECT_EQ(i < readme.size() ? readme[i] : none, i < program.size() ? program[i] : none)
        << "row " << i + 1 << " of the README's command table";
  }
}

// A call without arguments fails on the first key the README does not mark
// optional, before any work; a command whose keys are all marked optional is
// not called (it would do its work).
class ReadmeOptionalKeys : public testing::AppFixture {};

TEST_F(ReadmeOptionalKeys, AnEmptyCallFailsOnTheFirstKeyNotMarkedOptional) {
  int checked = 0;
  for (const auto& [row, optional] : readme_rows()) {
    std::size_t first_required = 0;
    while (first_required < optional.size() && optional[first_required]) ++first_required;
    if (first_required == optional.size()) continue;
    auto answer = call(row.name, "{}");
    EXPECT_FALSE(answer.ok) << row.name;
    EXPECT_EQ(answer.text, "invalid argument `" + row.keys[first_required] + "` of command `" +
                               row.name + "`: missing required key");
    ++checked;
  }
  EXPECT_GE(checked, 30);
}

}  // namespace
}  // namespace qzt
