// Small readers for tests: one value of a query, or a failure text.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace qzt::test {

// The first column of the first row as an integer; INT64_MIN when the query fails.
inline int64_t scalar(Db& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return INT64_MIN;
  auto row = stmt->step();
  if (!row || !*row) return INT64_MIN;
  return stmt->integer(0).value_or(INT64_MIN);
}

// The first column of the first row as text, or "error: ..." with SQLite's text.
inline std::string text_of(Db& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return "error: " + stmt.error().message;
  auto row = stmt->step();
  if (!row) return "error: " + row.error().message;
  if (!*row) return "no row";
  auto text = stmt->text(0);
  return text ? *text : "error: " + text.error().message;
}

// The first column of every row of `sql`, which builds one text per row.
inline std::vector<std::string> lines_of(Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto select = db.prepare(sql);
  if (!select) return {"error: " + select.error().message};
  while (true) {
    auto row = select->step();
    if (!row) return {"error: " + row.error().message};
    if (!*row) return out;
    out.push_back(select->text(0).value_or("?"));
  }
}

// Leaves a connection open for good: a child that then calls _exit ends
// like a killed process, without the checkpoint and clean-up of a close.
inline void abandon(Db&& db) { (void)new Db(std::move(db)); }

// Runs `body` in a forked child that ends with _exit(body()): no destructor,
// no checkpoint, no unlock runs, as when a process is killed. Answers the
// child's exit code (-1 when it did not exit normally).
template <class Body>
int in_child(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qzt::test
