// Runs qzt-sqlcipher-check, a real SQLCipher 4.5.5 built as a program of its
// own (its SQLite cannot share a process with Debian's), on one database
// file with an SQL script.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qzt::test {

struct CheckerRun {
  int exit_code = -1;              // -1: it did not exit normally
  std::vector<std::string> lines;  // one per result row, columns joined by '|'
  std::string errors;

  bool ok() const { return exit_code == 0; }
};

// The statement that keys a connection with a raw key, as open_db sends it.
inline std::string key_statement(const std::string& key) {
  return "PRAGMA key = \"x'" + key + "'\";\n";
}

// Runs the checker on `db` with `script` as its standard input. `abandon`
// ends it without closing the connection, as if it had been killed.
inline CheckerRun run_checker(const std::filesystem::path& db, const std::string& script,
                              bool abandon = false) {
  TempDir io;
  const auto in = io / "script.sql", out = io / "out", err = io / "err";
  std::ofstream(in) << script;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = QZT_SQLCIPHER_CHECK, flag = "--abandon", path = db.string();
  std::vector<char*> argv{program.data()};
  if (abandon) argv.push_back(flag.data());
  argv.push_back(path.data());
  argv.push_back(nullptr);

  CheckerRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    run.errors = "could not start " + program + ": " + std::strerror(spawned);
    return run;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);

  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  std::stringstream errors;
  errors << std::ifstream(err).rdbuf();
  run.errors = errors.str();
  return run;
}

}  // namespace qzt::test
