// The log file on a disk that fills: the lines written meanwhile are kept
// and written once the disk takes them again, whole and in order; beyond
// the sink's bound they are counted, and one line says how many were lost.
#include "log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log.h"
#include "support/file_size_limit.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

// The texts of the file's lines, without their time, target and level.
std::vector<std::string> texts_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("] [", line.find("] [") + 3);
    out.push_back(at == std::string::npos ? "torn: " + line : line.substr(line.find("] ", at + 3) + 2));
  }
  return out;
}

// Fills the disk with one file; whether it is full.
bool fill(const fs::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

// The program's own log on a disk of its own that fills and then has room
// again: no line written while it was full is missing afterwards. The log
// file is empty when the disk fills, so its first line needs a new block.
TEST(LogFile, LinesWrittenWhileTheDiskIsFullAreWrittenWhenItHasRoomAgain) {
  auto out = test::run_on_small_disk(256 * 1024, [](const fs::path& dir) {
    init_logging(dir);
    if (!fill(dir)) return std::string("the disk could not be filled\n");
    for (int i = 0; i < 20; ++i) logger()->warn("while full {}", i);
    fs::remove(dir / "filler");
    logger()->warn("after");
    std::string lines;
    for (const std::string& text : texts_of(dir / "qzt-desktop.log")) lines += text + "\n";
    return lines;
  });
  if (!out) GTEST_SKIP() << "no mount namespace for a small disk here";
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "while full " + std::to_string(i) + "\n";
  EXPECT_EQ(*out, expected + "after\n");
}

// A file that takes no more bytes (here beyond a file size limit, which cuts
// a line part-way): the lines within the bound are kept and completed, those
// beyond it counted, and the count is written where they were.
TEST(LogFile, BeyondItsBoundTheSinkCountsTheLinesItLost) {
  test::TempDir dir;
  const fs::path file = dir.path() / "test.log";
  auto sink = LogFileSink::open(file, 1000);
  ASSERT_TRUE(sink.has_value()) << sink.error();
  spdlog::logger log(kLogTarget, *sink);
  log.warn("before");
  const std::string filler(80, 'x');
  {
    test::FileSizeLimit limit(fs::file_size(file) + 40);
    for (int i = 0; i < 30; ++i) log.info("line {} {}", i, filler);
    log.flush();
  }
  log.warn("after");
  const std::vector<std::string> texts = texts_of(file);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "before");
  EXPECT_EQ(texts.back(), "after");
  // Each line is some 130 bytes: the first few are kept, the rest lost.
  std::size_t kept = 0;
  while (kept + 1 < texts.size() && texts[kept + 1] == fmt::format("line {} {}", kept, filler)) {
    ++kept;
  }
  EXPECT_GE(kept, 5u);
  EXPECT_LE(kept, 9u);
  ASSERT_EQ(texts.size(), kept + 3) << testing::PrintToString(texts);
  const std::string& lost = texts[kept + 1];
  EXPECT_TRUE(lost.starts_with(std::to_string(30 - kept) + " log lines from 20")) << lost;
  EXPECT_TRUE(lost.ends_with(
      " could not be written to this file (File too large (os error 27)) and are lost"))
      << lost;
  // A line's time, target and level came with it.
  std::ifstream in(file);
  std::string first;
  std::getline(in, first);
  EXPECT_TRUE(first.ends_with("] [qzt_desktop_lib] [warning] before")) << first;
}

}  // namespace
}  // namespace qzt
