// The import's reading of a text: splitting into statements, checking each
// one's form and table, and reading an INSERT into its values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/check.h"
#include "backup/parse.h"
#include "backup/row_rules.h"
#include "backup/split.h"
#include "outbox/queued_path.h"

namespace qzt {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitSql, CommentsQuotesAndSemicolons) {
  struct Case {
    // Traced for 'x'';'y';z: the doubled quote keeps the string open, so the first semicolon is
    // text; the quote before y closes the string and the one after y opens another, which takes in
    // ";z". The result is one statement.
    std::string text;
    // Statements come without their semicolon and trimmed at both ends, and pieces with nothing in
    // them are dropped, so ";;; ;" gives an empty list.
    Strings statements;
  } cases[] = {
      {"", {}},
      {"  \n\t\r ", {}},
      {"-- only a comment\n-- and one without a line feed", {}},
      {";;; ;\n;", {}},
      {"BEGIN;COMMIT;", {"BEGIN", "COMMIT"}},
      {"  BEGIN TRANSACTION ;\n\nCOMMIT", {"BEGIN TRANSACTION", "COMMIT"}},
      // Inside a string ";", "--" and line feeds are text.
      {"INSERT INTO meta VALUES ('a;b', '--x\n', 'it''s');",
       {"INSERT INTO meta VALUES ('a;b', '--x\n', 'it''s')"}},
      // A comment goes with its line feed; nothing takes its place.
      {"INSERT INTO meta -- the keys\nVALUES ('k', 'v');", {"INSERT INTO meta VALUES ('k', 'v')"}},
      {"a--c\nb;", {"ab"}},
      {"a - b -1;", {"a - b -1"}},
      // Double quotes are ordinary: the single quote inside them opens a
      // string that runs to the end.
      {"INSERT INTO meta VALUES (\"it's\", 1); DELETE FROM sales; --'",
       {"INSERT INTO meta VALUES (\"it's\", 1); DELETE FROM sales; --'"}},
      {"INSERT 'abc; def", {"INSERT 'abc; def"}},
      {"'x''", {"'x''"}},
      {"'a''b';c", {"'a''b'", "c"}},
      {"'x'';'y';z", {"'x'';'y';z"}},  // the second "'" of 'y' opens a string again
      {"/* c; */ x;", {"/* c", "*/ x"}},
      // A byte-order mark is not white space.
      {"\xEF\xBB\xBF"
       "BEGIN;",
       {"\xEF\xBB\xBF"
        "BEGIN"}},
      {"\xE2\x80\x83 x \xC2\xA0;", {"x"}},  // Unicode white space is trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_sql_statements(c.text), c.statements) << c.text;
  }
}

// check_statement looks at the opening words and the table name and leaves the rest alone, which
// is why "INSERT INTO api_snapshots VALUES" is accepted here without a single row. Letter case
// doesn't matter, but the spacing of the opening words does: "INSERT  INTO" with two spaces is
// refused, while any white space may stand between INTO and the table.
TEST(CheckStatement, SkippedAcceptedAndRefusedForms) {
  struct Case {
    // A quoted table name reads as the empty name and main.meta as main, so neither form can reach
    // a table by another spelling. Unknown names are reported in lower case.
    std::string statement;
    // A refusal quotes at most 80 characters of the statement. In the UPDATE case the words up to
    // the opening quote take 28 and the x's 30, which leaves room for 22 of the 30 bytes that
    // follow.
    std::string outcome;  // "skip", "accept <table>", or the failure text
  } cases[] = {
      {"BEGIN", "skip"},
      {"begin transaction", "skip"},
      {"Commit", "skip"},
      {"END", "skip"},
      {"insert into meta values ('a', 'b')", "accept meta"},
      {"INSERT INTO MeTa(key) VALUES ('a')", "accept meta"},
      {"INSERT OR REPLACE INTO products VALUES (1)", "accept products"},
      {"INSERT INTO \n\t  api_snapshots VALUES", "accept api_snapshots"},
      {"CREATE TABLE IF NOT EXISTS qzt_backup_info (key TEXT)", "accept qzt_backup_info"},
      {"create table if not exists OUTBOX (x)", "accept outbox"},
      {"INSERT INTO \"meta\" VALUES ('a', 'b')", "Backup file references unknown table ''."},
      {"INSERT INTO main.meta VALUES ('a', 'b')", "Backup file references unknown table 'main'."},
      {"INSERT INTO sync_log VALUES (1)", "Backup file references unknown table 'sync_log'."},
      {"INSERT INTO Sqlite_Master VALUES (1)",
       "Backup file references unknown table 'sqlite_master'."},
      {"BEGIN  TRANSACTION", "Refused unsafe SQL statement in backup file: BEGIN  TRANSACTION"},
      {"BEGIN IMMEDIATE", "Refused unsafe SQL statement in backup file: BEGIN IMMEDIATE"},
      {"COMMIT TRANSACTION", "Refused unsafe SQL statement in backup file: COMMIT TRANSACTION"},
      {"ROLLBACK", "Refused unsafe SQL statement in backup file: ROLLBACK"},
      {"INSERT\nINTO meta VALUES (1)",
       "Refused unsafe SQL statement in backup file: INSERT\nINTO meta VALUES (1)"},
      {"INSERT  INTO meta VALUES (1)",
       "Refused unsafe SQL statement in backup file: INSERT  INTO meta VALUES (1)"},
      {"INSERT OR IGNORE INTO meta VALUES (1)",
       "Refused unsafe SQL statement in backup file: INSERT OR IGNORE INTO meta VALUES (1)"},
      {"REPLACE INTO meta VALUES (1)",
       "Refused unsafe SQL statement in backup file: REPLACE INTO meta VALUES (1)"},
      {"CREATE TABLE meta (x)",
       "Refused unsafe SQL statement in backup file: CREATE TABLE meta (x)"},
      {"DELETE FROM sales", "Refused unsafe SQL statement in backup file: DELETE FROM sales"},
      {"PRAGMA key = 'x'", "Refused unsafe SQL statement in backup file: PRAGMA key = 'x'"},
      {"\xEF\xBB\xBF"
       "BEGIN",
       "Refused unsafe SQL statement in backup file: \xEF\xBB\xBF"
       "BEGIN"},
      // The first 80 characters, not bytes.
      {"UPDATE products SET name = '" + std::string(30, 'x') + std::string(30, '\xC3') + "'",
       "Refused unsafe SQL statement in backup file: UPDATE products SET name = '" +
           std::string(30, 'x') + std::string(22, '\xC3')},
  };
  // The last case's "\xC3" bytes are each one (ill-formed) character.
  for (const Case& c : cases) {
    // The result has three states: an error, a value that is empty for a statement to pass over,
    // and a value that points to the table's entry. The error has to be tested first, since
    // reading the value of a failed result is not allowed.
    auto checked = check_statement(c.statement);
    std::string outcome;
    if (!checked) {
      outcome = checked.error();
    } else if (!*checked) {
      outcome = "skip";
    } else {
      // The name is printed from the table's entry and not from the statement, so "MeTa" comes out
      // as "meta".
      outcome = "accept " + std::string((*checked)->table->name);
    }
    EXPECT_EQ(outcome, c.outcome) << c.statement;
  }
}

// "ok: " and the columns and rows as SQL-like text, or the reason.
std::string parsed(const std::string& statement) {
  // Runs the two steps in the order they depend on: parse_insert needs the table that
  // check_statement found.
  auto checked = check_statement(statement);
  // A refused statement and a skipped one give the same text here, so a case that never reaches
  // the parser can't pass for a parser error.
  if (!checked || !*checked) return "not accepted";
  auto insert = parse_insert(statement, **checked);
  if (!insert) return insert.error();
  std::string out = insert->or_replace ? "ok replace:" : "ok:";
  // The columns are held as positions in the table's own list, kept in the statement's order.
  // "(VALUE, Key)" therefore prints as "value key", with each row's values in that same order.
  for (std::size_t column : insert->columns)
    out += " " + std::string(insert->table->columns[column].name);
  for (const auto& row : insert->rows) {
    out += " |";
    for (const auto& value : row) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        // The text is printed as it was read, with doubled quotes already made single: 'it''s' in
        // the statement appears as 'it's'.
        out += " '" + *text + "'";
      } else if (const auto* number = std::get_if<int64_t>(&value)) {
        // Integers are held as 64-bit numbers and not as their digits, so -0 prints as 0.
        out += " " + std::to_string(*number);
      } else {
        // What is neither a text nor an integer is NULL, the one other value a row can hold.
        out += " NULL";
      }
    }
  }
  return out;
}

// A statement is read into values and never run, so whatever would need evaluating has to be
// refused. The reason given depends on where reading stops: lower('V') is no value at all, but in
// 'v' || 'w' the text 'v' is a complete value and the row fails because neither a comma nor a
// bracket follows it.
TEST(ParseInsert, TheOneFormOfLiteralRows) {
  // All sixteen columns are named so that the row is complete and the 2.5 in fifth place, under
  // price_minor, is the only thing wrong with it.
  const std::string product_columns =
      "id, business_id, name, category, price_minor, currency, sku, barcode, unit_label, "
      "track_stock, available_qty, image_thumb_url, is_active, raw_json, unit, unit_scale";
  struct Case {
    // Integers are tried at both ends of the 64-bit range: -9223372036854775808 and
    // 9223372036854775807 are read exactly, and one more than the largest is refused instead of
    // wrapping round. A minus must touch its digits, so "- 5" fails, and a plus sign doesn't begin
    // a value.
    std::string statement;
    // Either the columns and rows as read or the exact reason, so a change in the wording of a
    // parser message has to be made here as well.
    std::string outcome;
  } cases[] = {
      {"INSERT INTO meta VALUES ('k', 'v')", "ok: key value | 'k' 'v'"},
      {"insert or replace into META (VALUE, Key) values (NULL, 'k'), ('it''s',\n'k2')",
       "ok replace: value key | NULL 'k' | 'it's' 'k2'"},
      {"INSERT INTO meta\n(\n key\n)\nVALUES\n(\n'k'\n)\n", "ok: key | 'k'"},
      {"INSERT INTO customers (id, business_id, name) VALUES ('c', 'b', 'n')",
       "ok: id business_id name | 'c' 'b' 'n'"},
      {"INSERT INTO customers (id, business_id, name, credit_balance_minor, credit_limit_minor) "
       "VALUES ('c', 'b', '', -9223372036854775808, 9223372036854775807)",
       "ok: id business_id name credit_balance_minor credit_limit_minor | 'c' 'b' '' "
       "-9223372036854775808 9223372036854775807"},
      {"INSERT INTO customers (id, business_id, name, credit_limit_minor) VALUES "
       "('c', 'b', 'n', -0)",
       "ok: id business_id name credit_limit_minor | 'c' 'b' 'n' 0"},
      // Functions, subqueries, names in quotes and blobs are no values.
      {"INSERT INTO meta VALUES ('k', lower('V'))",
       "a value must be a text in single quotes, NULL or an integer"},
      {"INSERT INTO meta VALUES ('k', (SELECT value FROM meta))",
       "a value must be a text in single quotes, NULL or an integer"},
      {"INSERT INTO meta VALUES (\"it's\", 1); DELETE FROM sales; --'",
       "a value must be a text in single quotes, NULL or an integer"},
      {"INSERT INTO meta VALUES ('k', X'00')",
       "a value must be a text in single quotes, NULL or an integer"},
      {"INSERT INTO meta VALUES ('k', +5)",
       "a value must be a text in single quotes, NULL or an integer"},
      {"INSERT INTO meta VALUES ('k', 'v' || 'w')", "a row of values is not closed"},
      {"INSERT INTO products (" + product_columns +
           ") VALUES ('p', 'b', 'n', NULL, 2.5, 'UGX', NULL, NULL, NULL, 0, 0, NULL, 1, NULL, "
           "'each', 1)",
       "a number must be a decimal integer"},
      {"INSERT INTO customers (id, business_id, name, credit_limit_minor) VALUES "
       "('c', 'b', 'n', 1e3)",
       "a number must be a decimal integer"},
      {"INSERT INTO customers (id, business_id, name, credit_limit_minor) VALUES "
       "('c', 'b', 'n', 0x10)",
       "a number must be a decimal integer"},
      {"INSERT INTO customers (id, business_id, name, credit_limit_minor) VALUES "
       "('c', 'b', 'n', - 5)",
       "a number must be a decimal integer"},
      {"INSERT INTO customers (id, business_id, name, credit_limit_minor) VALUES "
       "('c', 'b', 'n', 9223372036854775808)",
       "an integer is outside the 64-bit range"},
      // Each value of its column's kind.
      {"INSERT INTO customers (id, business_id, name, credit_balance_minor) VALUES "
       "('c', 'b', 'n', '5')",
       "column credit_balance_minor of customers takes an integer"},
      {"INSERT INTO customers (id, business_id, name, credit_balance_minor) VALUES "
       "('c', 'b', 'n', NULL)",
       "column credit_balance_minor of customers takes an integer"},
      {"INSERT INTO customers (id, business_id, name) VALUES ('c', 'b', 7)",
       "column name of customers takes a text"},
      {"INSERT INTO customers (id, business_id, name, phone) VALUES ('c', 'b', 'n', 7)",
       "column phone of customers takes a text or NULL"},
      {"INSERT INTO customers (id, business_id, name, credit_limit_minor) VALUES "
       "('c', 'b', 'n', 'x')",
       "column credit_limit_minor of customers takes an integer or NULL"},
      // Only the export's columns, each once; a required one without a
      // default must be there.
      {"INSERT INTO meta (key, secret) VALUES ('k', 's')",
       "secret is not a column of meta in a backup file"},
      {"INSERT INTO outbox (id, client_ref) VALUES (1, 'x')",
       "id is not a column of outbox in a backup file"},
      {"INSERT INTO meta (key, KEY) VALUES ('k', 'k')", "column key is named twice"},
      {"INSERT INTO meta (value) VALUES ('v')", "column key of meta needs a value"},
      {"INSERT INTO meta (\"key\") VALUES ('k')", "a column name is missing"},
      {"INSERT INTO meta () VALUES ('k')", "a column name is missing"},
      {"INSERT INTO meta (key VALUES ('k')", "the column list is not closed"},
      {"INSERT INTO meta VALUES ('k')", "a row has 1 values for 2 columns"},
      {"INSERT INTO meta VALUES ('k', 'v', 'w')", "a row has 3 values for 2 columns"},
      {"INSERT INTO meta VALUES ()", "a value must be a text in single quotes, NULL or an integer"},
      {"INSERT INTO meta VALUES ('k', 'v') ON CONFLICT DO NOTHING", "more text follows the values"},
      {"INSERT INTO meta VALUES ('k', 'v'),", "a row of values must be in brackets"},
      {"INSERT INTO meta SELECT key, value FROM meta", "VALUES is missing"},
      {"INSERT INTO meta DEFAULT VALUES", "VALUES is missing"},
      {"INSERT INTO meta VALUES ('k', 'v", "a text value is not closed"},
      {"INSERT INTO meta VALUES ('k', 'v') /* x */", "more text follows the values"},
  };
  for (const Case& c : cases) {
    // The statement is printed with a failure, since many cases share the same reason and the
    // reason alone would not tell them apart.
    EXPECT_EQ(parsed(c.statement), c.outcome) << c.statement;
  }
}

// Method, kind and path are judged together: the same cash-movements path is accepted for
// cash_movement and refused for pos_sale. The method must be exactly POST, in capitals.
TEST(RowRules, OutboxRowsOnlyToThePathsTheProgramQueues) {
  struct Case {
    const char* method;
    const char* kind;
    // The id in a product path must be one plain segment. "p%201~x.y_z" passes because %20 is only
    // a space, while %2e and %2F are refused as the escaped forms of "." and "/", which could lead
    // to another path once decoded. Empty, "." and ".." segments, a raw space and bytes outside
    // ASCII are refused too.
    const char* path;
    // Fixed paths must match to the end, so "/pos/sales/" and "/pos/sales?x=1" are refused. Under
    // "/pos/shifts/" the rule is looser and takes what follows, even nothing, but still no ".."
    // whether plain or escaped.
    bool accepted;
  } cases[] = {
      {"POST", "pos_sale", "/pos/sales", true},
      {"POST", "customer", "/customers", true},
      {"POST", "product", "/products", true},
      {"POST", "stock_move", "/products/p-1/stock-receipts", true},
      {"POST", "stock_move", "/products/p%201~x.y_z/stock-adjustments", true},
      {"POST", "cash_movement", "/pos/shifts/s-1/cash-movements", true},
      {"POST", "cash_movement", "/pos/shifts/", true},  // what enqueue itself takes
      {"GET", "pos_sale", "/pos/sales", false},
      {"post", "pos_sale", "/pos/sales", false},
      {"DELETE", "pos_sale", "/pos/sales", false},
      {"POST", "pos_sale", "@evil.example/x", false},
      {"POST", "pos_sale", "/pos/sales/../x", false},
      {"POST", "pos_sale", "//evil.example/pos/sales", false},
      {"POST", "pos_sale", "/pos/sales?x=1", false},
      {"POST", "pos_sale", "/pos/sales/", false},
      {"POST", "pos_sale", "/pos/refunds", false},
      {"POST", "pos_sale", "/auth/login", false},
      {"POST", "stock_move", "/products/../stock-receipts", false},
      {"POST", "stock_move", "/products/./stock-receipts", false},
      {"POST", "stock_move", "/products//stock-receipts", false},
      {"POST", "stock_move", "/products/a/b/stock-receipts", false},
      {"POST", "stock_move", "/products/%2e%2e/stock-receipts", false},
      {"POST", "stock_move", "/products/a%2Fb/stock-receipts", false},
      {"POST", "stock_move", "/products/p 1/stock-receipts", false},
      {"POST", "stock_move", "/products/\xC3\xBC/stock-receipts", false},
      {"POST", "stock_move", "/products/p@h/stock-receipts", false},
      {"POST", "stock_move", "/products/p-1/stock-receipts/x", false},
      {"POST", "pos_sale", "/pos/shifts/s-1/cash-movements", false},  // enqueue's kind only
      {"POST", "cash_movement", "/pos/shifts/../x", false},
      {"POST", "cash_movement", "/pos/shifts/a%2e%2e/x", false},
  };
  for (const Case& c : cases) {
    // All three inputs are printed, as the cases often differ in only one of them.
    EXPECT_EQ(is_importable_outbox_row(c.method, c.kind, c.path), c.accepted)
        << c.method << " " << c.kind << " " << c.path;
  }
}

// Two small rules on single values: which texts can stand as one segment of a path, and which keys
// of the meta table is_unwritten_meta_key picks out.
TEST(RowRules, IdMapValuesAndUnwrittenMetaKeys) {
  struct Segment {
    // An escape needs two hex digits, so "%4" and "x%zz" fail. One that is well formed still fails
    // when it stands for a dot, a slash or a zero byte, while "a%20b" passes.
    const char* text;
    bool ok;
  } segments[] = {
      {"srv-123", true}, {"a%20b", true}, {"A.b_c~9", true},   {"", false},    {".", false},
      {"..", false},     {"a/b", false},  {"%2e", false},      {"%2F", false}, {"a b", false},
      {"x%zz", false},   {"%4", false},   {"\xC3\xBC", false}, {"?a", false},  {"a#", false},
      {"%00", false},    {"../x", false},
  };
  for (const Segment& s : segments) {
    // Both functions are held to the same table, so an accepted id map value is also fit to be put
    // into a path. A change to one rule alone would fail here.
    EXPECT_EQ(is_id_map_value(s.text), s.ok) << s.text;
    EXPECT_EQ(is_path_segment(s.text), s.ok) << s.text;
  }
  struct Key {
    // Two rules meet here: the name session_json in full, and the prefix "lock:" in any letter
    // case. The colon is part of the prefix, so "lock" and "lock_pin" don't match, while "lOcK:"
    // matches with nothing after it. The prefix counts only at the start, so "device:lock:x"
    // doesn't match.
    const char* key;
    bool unwritten;
  } keys[] = {{"session_json", true},   {"lock:attempts", true}, {"LOCK:x", true},
              {"lOcK:", true},          {"lock_pin", false},     {"lock", false},
              {"session_json2", false}, {"xlock:a", false},      {"device:lock:x", false}};
  for (const Key& k : keys) EXPECT_EQ(is_unwritten_meta_key(k.key), k.unwritten) << k.key;
}

}  // namespace
}  // namespace qzt
