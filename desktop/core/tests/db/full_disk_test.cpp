// A store made on a disk that is full or nearly so says that the disk is
// full, whichever of its files could not grow: the database, its WAL or the
// shared-memory index beside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "db/store.h"
#include "support/file_size_limit.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

constexpr char kKey[] = "8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92";
constexpr std::size_t kDisk = 512 * 1024;
constexpr std::size_t kPage = 4096;

// Fills the disk with one file, then gives `free_bytes` of it back.
bool fill_leaving(const std::filesystem::path& dir, std::size_t free_bytes) {
  const std::filesystem::path filler = dir / "filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(kPage, 'f');
  off_t size = 0;
  for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
  const bool ok =
      ::ftruncate(fd, size > static_cast<off_t>(free_bytes) ? size - static_cast<off_t>(free_bytes)
                                                            : 0) == 0;
  ::close(fd);
  return ok;
}

std::size_t free_space(const std::filesystem::path& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return 0;
  return info.f_bavail * info.f_frsize;
}

// Free space from none upwards, a page at a time, until a new store opens:
// each failure on the way says the disk is full. With 8 to 32 KiB free it is
// the shared-memory file, which takes 32 KiB at the first use of the WAL,
// that cannot grow.
TEST(FullDisk, ANewStoreThatCannotGrowSaysTheDiskIsFull) {
  auto out = test::run_on_small_disk(kDisk, [](const std::filesystem::path& dir) {
    std::ostringstream lines;
    for (std::size_t left = 0; left <= kDisk; left += kPage) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::filesystem::remove(entry.path());
      }
      if (!fill_leaving(dir, left)) return std::string("the disk could not be filled\n");
      const std::size_t free_now = free_space(dir);
      auto db = open_db(dir / "qzt-u.db", kKey);
      lines << free_now / 1024
            << " KiB free: " << (db ? std::string("opened") : db_error_text(db.error())) << "\n";
      if (db) break;
    }
    return lines.str();
  });
  if (!out) GTEST_SKIP() << "no mount namespace for a small disk here";
  std::istringstream lines(*out);
  std::set<std::string> outcomes;
  for (std::string line; std::getline(lines, line);) {
    outcomes.insert(line.substr(line.find(": ") + 2));
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"local database: database or disk is full", "opened"}))
      << *out;
}

// Only a full disk is said to be one: a file that may not grow for another
// reason stays an I/O error. Under a file size limit of two pages (EFBIG)
// the shared-memory file is again the first that cannot grow.
TEST(FullDisk, AnotherFailureToGrowStaysAnIoError) {
  test::TempDir dir;
  std::string text;
  {
    test::FileSizeLimit limit(2 * kPage);
    auto db = open_db(dir.path() / "qzt-u.db", kKey);
    text = db ? "opened" : db_error_text(db.error());
  }
  EXPECT_EQ(text, "local database: disk I/O error");
}

}  // namespace
}  // namespace qzt
