// Keys and signatures made by the `minisign` program (Debian's package), for
// tests: an unencrypted key pair in a folder, and files signed in the
// pre-hashed or the legacy form.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "text/base64.h"

extern char** environ;

namespace qzt::test {

// Runs a program with its arguments, its output thrown away; its exit status.
inline int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spill(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A minisign key pair kept in `dir`.
class MinisignKey {
 public:
  explicit MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    int status =
        run_program({"minisign", "-G", "-W", "-f", "-p", pub().string(), "-s", sec().string()});
    EXPECT_EQ(status, 0) << "minisign -G failed (scripts/install-deps installs minisign)";
  }

  // The configuration's form: base64 of the public-key file.
  std::string config_value() const { return base64_encode(slurp(pub())); }

  // The ".minisig" text for the bytes; legacy: the "Ed" form of minisign -l.
  std::string sign(std::string_view bytes, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:0\tfile:package") const {
    auto file = dir_ / "package";
    spill(file, bytes);
    std::vector<std::string> argv = {
        "minisign", "-S",           "-s", sec().string(),
        "-m",       file.string(),  "-x", (dir_ / "package.minisig").string(),
        "-t",       trusted_comment};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    EXPECT_EQ(run_program(argv), 0) << "minisign -S failed";
    return slurp(dir_ / "package.minisig");
  }

 private:
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path sec() const { return dir_ / "key.sec"; }
  std::filesystem::path dir_;
};

}  // namespace qzt::test
