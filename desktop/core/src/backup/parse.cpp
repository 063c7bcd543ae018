/*
 * Turns one accepted INSERT into typed values with a cursor that starts just after the table name.
 * The column list is settled first, because it decides which kind each literal of a row is checked
 * against; the first mismatch ends the parse with a reason and no partial result. The cursor moves
 * forward only, except that a keyword that does not match puts it back. Names are read as views
 * into the statement, while the values are copies of their own.
 */
#include "backup/parse.h"

#include <fmt/format.h>

#include <charconv>

#include "text/unicode.h"

namespace qzt {

namespace {

bool is_sql_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view kind_text(ValueKind kind) {
  switch (kind) {
    case ValueKind::Text:
      return "a text";
    case ValueKind::OptionalText:
      return "a text or NULL";
    case ValueKind::Integer:
      return "an integer";
    case ValueKind::OptionalInteger:
      return "an integer or NULL";
  }
  return "";
}

// The optional kinds exclude only the one wrong alternative, which lets NULL through: OptionalText
// refuses an integer and takes both a text and NULL.
bool fits(ValueKind kind, const SqlValue& value) {
  switch (kind) {
    case ValueKind::Text:
      return std::holds_alternative<std::string>(value);
    case ValueKind::OptionalText:
      return !std::holds_alternative<int64_t>(value);
    case ValueKind::Integer:
      return std::holds_alternative<int64_t>(value);
    case ValueKind::OptionalInteger:
      return !std::holds_alternative<std::string>(value);
  }
  return false;
}

// The schema says whether a left-out column gets a value of its kind.
bool has_default(const BackupTable& table, std::string_view column) {
  for (const SchemaColumn& c : table.schema) {
    // The search is case-sensitive and covers the whole declaration, so a schema default has to be
    // spelled in capitals to count here.
    if (c.name == column) return c.declaration.find("DEFAULT") != std::string_view::npos;
  }
  return false;
}

// A cursor over the statement text. The public reading methods skip white space before they look,
// so callers need not; at_end does not, and right after a token it is false while trailing space
// remains.
class Reader {
 public:
  explicit Reader(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  void skip_space() {
    while (at_ < text_.size() && is_sql_space(text_[at_])) ++at_;
  }
  bool at_end() const { return at_ >= text_.size(); }
  // Consumes the character only when it matches. The loops below rely on this: a failed take(',')
  // leaves the ')' for the next test.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  // A bare name: the longest run of ASCII letters, digits and "_".
  std::string_view name() {
    skip_space();
    const std::size_t start = at_;
    while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // Compares a whole name, not a prefix, so "VALUESX" is not VALUES. `word` must be given in
  // capitals, since only the text read is upper-cased.
  bool keyword(std::string_view word) {
    skip_space();
    const std::size_t start = at_;
    std::string_view got = name();
    if (ascii_upper(got) == word) return true;
    at_ = start;
    return false;
  }

  // The first character picks the reader, and both helpers expect the cursor still on it: the
  // opening quote, or the sign or first digit. An empty SqlValue stands for NULL.
  std::expected<SqlValue, std::string> literal() {
    skip_space();
    if (at_end()) return std::unexpected(std::string("a value is missing"));
    const char c = text_[at_];
    if (c == '\'') return text_literal();
    if (c == '-' || is_digit(c)) return integer_literal();
    if (keyword("NULL")) return SqlValue{};
    return std::unexpected(
        std::string("a value must be a text in single quotes, NULL or an integer"));
  }

 private:
  // Copies runs between quotes and keeps one quote for each doubled pair. 'it''s' appends "it",
  // then "'", then "s"; '' meets its closing quote at once and gives an empty text.
  std::expected<SqlValue, std::string> text_literal() {
    std::string value;
    ++at_;
    for (;;) {
      const std::size_t quote = text_.find('\'', at_);
      if (quote == std::string_view::npos) {
        return std::unexpected(std::string("a text value is not closed"));
      }
      value.append(text_.substr(at_, quote - at_));
      at_ = quote + 1;
      // A quote directly after a quote belongs to the text; anything else, the end of the
      // statement included, means the text has closed.
      if (at_ < text_.size() && text_[at_] == '\'') {
        value.push_back('\'');
        ++at_;
        continue;
      }
      break;
    }
    if (!is_valid_utf8(value)) return std::unexpected(std::string("a text value is not UTF-8"));
    return SqlValue{std::move(value)};
  }

  std::expected<SqlValue, std::string> integer_literal() {
    const std::size_t start = at_;
    if (text_[at_] == '-') ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    // A number goes on as a real ("2.5", "1e3") or a name ("0x10"): refused.
    if (at_ == digits || (at_ < text_.size() && (is_name_char(text_[at_]) || text_[at_] == '.'))) {
      return std::unexpected(std::string("a number must be a decimal integer"));
    }
    int64_t value = 0;
    // The range starts at the sign, which from_chars reads itself. That way -9223372036854775808
    // is accepted although its digits alone would be out of range.
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    if (error != std::errc() || end != text_.data() + at_) {
      return std::unexpected(std::string("an integer is outside the 64-bit range"));
    }
    return SqlValue{value};
  }

  std::string_view text_;
  std::size_t at_;
};

}  // namespace

// The position returned also indexes each row. If `columns` is {2, 0}, the name of table column 0
// gives 1, the second value of every row.
std::size_t ParsedInsert::find(std::string_view column) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (table->columns[columns[i]].name == column) return i;
  }
  return std::string_view::npos;
}

// `checked` must come from this same statement, as its after_name is used as an offset into it,
// and its table must not be null. The result keeps a pointer to that table, so the table has to
// outlive it.
std::expected<ParsedInsert, std::string> parse_insert(std::string_view statement,
                                                      const CheckedStatement& checked) {
  ParsedInsert insert;
  const BackupTable& table = *checked.table;
  insert.table = &table;
  insert.or_replace = checked.form == StatementForm::InsertOrReplace;
  Reader in(statement, checked.after_name);

  if (in.take('(')) {
    std::vector<bool> named(table.columns.size(), false);
    do {
      const std::string name = ascii_lower(in.name());
      // An empty name covers "()", a trailing comma as in "(id,)" and a quoted name, because none
      // of them has a name character where one is due.
      if (name.empty()) return std::unexpected(std::string("a column name is missing"));
      std::size_t index = 0;
      while (index < table.columns.size() && table.columns[index].name != name) ++index;
      if (index == table.columns.size()) {
        return std::unexpected(
            fmt::format("{} is not a column of {} in a backup file", name, table.name));
      }
      if (named[index]) return std::unexpected(fmt::format("column {} is named twice", name));
      named[index] = true;
      insert.columns.push_back(index);
    } while (in.take(','));
    if (!in.take(')')) return std::unexpected(std::string("the column list is not closed"));
  } else {
    for (std::size_t i = 0; i < table.columns.size(); ++i) insert.columns.push_back(i);
  }
  // Runs before any row is read, so a missing required column is reported ahead of a bad value.
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const BackupColumn& column = table.columns[i];
    const bool required = column.kind == ValueKind::Text || column.kind == ValueKind::Integer;
    if (required && !has_default(table, column.name) &&
        insert.find(column.name) == std::string_view::npos) {
      return std::unexpected(fmt::format("column {} of {} needs a value", column.name, table.name));
    }
  }

  if (!in.keyword("VALUES")) return std::unexpected(std::string("VALUES is missing"));
  do {
    if (!in.take('(')) return std::unexpected(std::string("a row of values must be in brackets"));
    std::vector<SqlValue> row;
    row.reserve(insert.columns.size());
    do {
      auto value = in.literal();
      if (!value) return std::unexpected(std::move(value.error()));
      // Values beyond the last column skip the kind check but are still stored, so the count check
      // below can report the real number, such as 3 values for 2 columns.
      if (row.size() < insert.columns.size()) {
        const BackupColumn& column = table.columns[insert.columns[row.size()]];
        if (!fits(column.kind, *value)) {
          return std::unexpected(fmt::format("column {} of {} takes {}", column.name, table.name,
                                             kind_text(column.kind)));
        }
      }
      row.push_back(std::move(*value));
    } while (in.take(','));
    if (!in.take(')')) return std::unexpected(std::string("a row of values is not closed"));
    if (row.size() != insert.columns.size()) {
      return std::unexpected(
          fmt::format("a row has {} values for {} columns", row.size(), insert.columns.size()));
    }
    insert.rows.push_back(std::move(row));
  } while (in.take(','));
  in.skip_space();
  // A trailing ";" counts as more text too.
  if (!in.at_end()) return std::unexpected(std::string("more text follows the values"));
  return insert;
}

}  // namespace qzt
