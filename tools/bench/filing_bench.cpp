// A receipt's filing into a full folder: save_document_file of a receipt
// page with the default filing settings (the charge's receipt copy, without
// its recent-saves commit) into its month folder, which already holds a
// number of receipts (a month of a busy shop; with grouping by month off,
// every receipt ever filed), beside the same into an empty folder.
//   qzt_filing_bench [--filings N] [--in FOLDER] [files ...]   (default 0 10000 30000)
// Each size has a filing root of its own; one filing per size in turn, so
// that the sizes share the machine's moments alike. The first filing into
// each folder, once it is full, is timed apart (the one that reads the
// folder in a run). Times
// in µs: median, 90th percentile, and the median over the empty folder's.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_args.h"
#include "bench_support.h"
#include "filing/category.h"
#include "filing/folders.h"
#include "filing/settings.h"
#include "filing/writing.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using qzt::bench::fail;

const qzt::bench::Usage kUsage{
    "qzt_filing_bench",
    "usage: qzt_filing_bench [--filings N] [--in FOLDER] [files ...]   (default 0 10000 30000)\n"
    "  times a receipt's filing (save_document_file of a 3,000-byte receipt page with the\n"
    "  default settings) into its month folder holding each number of files, the sizes in\n"
    "  turn, beside the first filing into each folder. --filings: filings timed per size\n"
    "  (default 300, at least 20); --in: where the folders go (default beside this\n"
    "  program, the build folder's disk; /dev/shm for tmpfs).\n",
    0, 8};

struct Options {
  std::vector<int> sizes = {0, 10000, 30000};
  int filings = 300;
  std::optional<fs::path> in;
};

Options read_options(int argc, char** argv) {
  Options options;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(kUsage.text, stdout);
      std::exit(0);
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--filings" || arg == "--in") {
      if (i + 1 >= argc) qzt::bench::refuse(kUsage, arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--in") {
        options.in = fs::path(value);
        continue;
      }
      const auto count = qzt::bench::whole_number(value);
      if (!count || *count < 20) {
        qzt::bench::refuse(kUsage, "--filings takes a whole number of at least 20, not \"" +
                                       value + "\"");
      }
      options.filings = *count;
    } else {
      const auto value = qzt::bench::whole_number(arg);
      if (!value || *value < 0) {
        qzt::bench::refuse(kUsage, "a size is a whole number of files of at least 0 or an "
                                   "option, not \"" + arg + "\"");
      }
      if (sizes.size() == kUsage.most) qzt::bench::refuse(kUsage, "too many sizes");
      sizes.push_back(*value);
    }
  }
  if (!sizes.empty()) options.sizes = std::move(sizes);
  if (options.in && !fs::is_directory(*options.in)) {
    qzt::bench::refuse(kUsage, "--in takes an existing folder, not \"" + options.in->string() +
                                   "\"");
  }
  return options;
}

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One filing root whose month folder holds `files` receipts.
class Folder {
 public:
  Folder(const fs::path& root, int files) : root_(root), files_(files) {
    const qzt::FilingRequest first = request(0);
    folder_ = qzt::category_folder(
        root_, settings_, first.business_name,
        qzt::classify_document(first.activity, first.route, first.suggested_name, first.title),
        qzt::month_of(first.saved_at));
    fs::create_directories(folder_);
    for (int n = 0; n < files_; ++n) {
      const fs::path path = folder_ / fmt::format("Receipt-P-{:06}.html", n);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, page_.data(), 64) != 64 || ::close(fd) != 0) {
        fail("cannot fill " + folder_.string());
      }
    }
    ::sync();
  }

  // The first filing into the folder, the one that reads it in this run.
  void file_first() {
    const auto start = Clock::now();
    const auto entry = file(0);
    first_us_ = us_since(start);
    if (fs::path(entry.folder) != folder_) fail("filed in " + entry.folder);
    fs::remove(entry.path);
  }

  // One filing, timed; the file goes again afterwards, so that the folder
  // keeps its size.
  double timed(int n) {
    const auto start = Clock::now();
    const auto entry = file(n);
    const double took = us_since(start);
    fs::remove(entry.path);
    return took;
  }

  int files() const { return files_; }
  double first_us() const { return first_us_; }

 private:
  qzt::FilingRequest request(int n) const {
    return qzt::bench::receipt_copy_request(page_, fmt::format("C-{:06}", n));
  }

  qzt::SavedEntry file(int n) {
    auto entry = qzt::save_document_file(root_, settings_, request(n));
    if (!entry) fail(entry.error());
    return std::move(*entry);
  }

  fs::path root_;
  int files_;
  qzt::FilingSettings settings_;
  fs::path folder_;
  double first_us_ = 0;
  std::string page_ = std::string(3000, 'r');
};

struct Stats {
  double p50 = 0, p90 = 0;
};

Stats stats_of(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
  };
  return {at(0.50), at(0.90)};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const fs::path work_root =
      qzt::bench::own_work_folder(options.in.value_or(qzt::bench::program_folder()), "filing-bench");

  fmt::print("a receipt's filing, {} per size, in {} ({}):\n", options.filings,
             work_root.string(), qzt::bench::load_average());
  std::fflush(stdout);
  std::vector<Folder> folders;
  for (int files : options.sizes) {
    folders.emplace_back(work_root / fmt::format("files-{}", files), files);
  }
  ::sync();
  for (Folder& folder : folders) folder.file_first();
  std::vector<std::vector<double>> times(folders.size());
  for (int n = 1; n <= options.filings; ++n) {
    for (std::size_t i = 0; i < folders.size(); ++i) times[i].push_back(folders[i].timed(n));
  }
  const std::string after = qzt::bench::load_average();
  const Stats base = stats_of(times.front());
  fmt::print("  {:>9}  {:>9}  {:>9}  {:>14}  {:>13}\n", "files", "p50 µs", "p90 µs",
             fmt::format("p50 over {}", folders.front().files()), "first µs");
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const Stats s = stats_of(times[i]);
    fmt::print("  {:>9}  {:9.1f}  {:9.1f}  {:13.2f}x  {:13.1f}\n", folders[i].files(), s.p50,
               s.p90, s.p50 / base.p50, folders[i].first_us());
  }
  fmt::print("  ({} at the end)\n", after);
  return 0;
}
