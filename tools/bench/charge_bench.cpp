// The charge as the cashier feels it: the `charge` command played on the
// headless shell (the dispatcher, its job, the receipt copy, the `session`
// event), on encrypted stores that already hold a history of sales (one in
// ten still queued), beside the store's own share of a sale, in a folder
// next to this program (the build folder's disk).
//   qzt_charge_bench [options] [sales ...]   (default 0 10000 100000 1000000)
// For each size, in one run, each series interleaved with the others:
//   - the charge with the default filing settings (its receipt copy filed);
//   - the charge with filing off;
//   - its own transaction: counter, outbox row, sales row and stock updates
//     in one commit, values made beforehand;
//   - the receipt copy's filing alone: the file, its folder and the
//     recent-saves commit;
//   - the `session` command: the status that the charge's event carries.
// Times are per charge in ms: median, 99th percentile, and ratios to the
// transaction and to the smallest size.
// Then, at --backup-at sales, the charge with the default filing (and its
// transaction after it) while nothing else runs, against the same while
// live backups (the one the backup thread runs, in its idle disk class
// unless --backup-normal-io) follow each other back to back, in
// alternating rounds: median, 99th percentile, the longest, and how many
// took over 50 ms.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/backup/live_backup.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/state.h"
#include "bench_args.h"
#include "bench_support.h"
#include "db/meta.h"
#include "db/store.h"
#include "filing/folders.h"
#include "filing/recent.h"
#include "filing/settings.h"
#include "filing/writing.h"
#include "io_priority.h"
#include "support/headless_shell.h"
#include "support/memory_keyring.h"
#include "support/recording_launcher.h"
#include "support/recording_print_queues.h"
#include "uuid.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using qzt::bench::check;
using qzt::bench::fail;

constexpr int kProducts = 500;
constexpr char kBusiness[] = "biz-1";
constexpr char kKey[] = "5e7c9a1b3d5f7e9c2a4b6d8f0e1c3a5b7d9f2e4c6a8b0d1f3e5c7a9b2d4f6e8a";
constexpr double kLongCharge = 50.0;  // ms: the longest a charge may take during backups

const qzt::bench::Usage kUsage{
    "qzt_charge_bench",
    "usage: qzt_charge_bench [--charges N] [--backup-at N | --no-backup] [--backup-only]\n"
    "                        [--backup-normal-io] [sales ...]   (default 0 10000 100000 1000000)\n"
    "  times the charge through the `charge` command (the default filing, and filing\n"
    "  off) beside its own store transaction on stores holding each number of sales\n"
    "  (one in ten queued), in a folder beside this program; then, at --backup-at\n"
    "  sales (default 100000), the charge with no backup against live backups back to\n"
    "  back. --charges: charges timed per series (default 300, at least 20).\n"
    "  --backup-normal-io: the backups in the normal disk class, not the backup\n"
    "  thread's idle one.\n",
    0, 8};

struct Options {
  std::vector<int> sizes = {0, 10000, 100000, 1000000};
  int charges = 300;
  std::optional<int> backup_at = 100000;
  bool run_sizes = true;
  bool backup_idle_io = true;
};

// Reads the command line as kUsage says; refuses what it cannot take.
Options read_options(int argc, char** argv) {
  Options options;
  std::vector<int> sizes;
  auto number = [&](int& i, int smallest) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) qzt::bench::refuse(kUsage, flag + " needs a number");
    const auto value = qzt::bench::whole_number(argv[++i]);
    if (!value || *value < smallest) {
      qzt::bench::refuse(kUsage, fmt::format("{} takes a whole number of at least {}, not \"{}\"",
                                             flag, smallest, argv[i]));
    }
    return *value;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage.text, stdout);
      std::exit(0);
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--charges") {
      options.charges = number(i, 20);
    } else if (arg == "--backup-at") {
      options.backup_at = number(i, 0);
    } else if (arg == "--no-backup") {
      options.backup_at.reset();
    } else if (arg == "--backup-only") {
      options.run_sizes = false;
    } else if (arg == "--backup-normal-io") {
      options.backup_idle_io = false;
    } else {
      const auto value = qzt::bench::whole_number(arg);
      if (!value || *value < 0) {
        qzt::bench::refuse(kUsage, fmt::format("a size is a whole number of sales of at least 0 "
                                               "or an option, not \"{}\"",
                                               arg));
      }
      if (sizes.size() == kUsage.most) qzt::bench::refuse(kUsage, "too many sizes");
      sizes.push_back(*value);
    }
  }
  if (!sizes.empty()) options.sizes = std::move(sizes);
  if (!options.run_sizes && !options.backup_at) {
    qzt::bench::refuse(kUsage, "--backup-only and --no-backup leave nothing to run");
  }
  return options;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
  int over_long = 0;
};

Stats stats_of(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  Stats out{at(0.50), at(0.99), ms.back(), 0};
  out.over_long = static_cast<int>(
      ms.end() - std::upper_bound(ms.begin(), ms.end(), kLongCharge));
  return out;
}

// Flushes a file's pages to the disk, so that the next series does not pay
// for the writes of the set-up.
void sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(fmt::format("open {} to sync it", path.string()));
  if (::fsync(fd) != 0) fail(fmt::format("sync {}", path.string()));
  ::close(fd);
}

// A store of `sales` sales of the business, each with its outbox row, one in
// ten still queued and the rest synced (with the server's answer and the
// fiscal block), a few hundred a day up to yesterday; 500 products, half of
// them with tracked stock; two payment accounts. Written in one transaction
// of bulk inserts without a journal, then put back in WAL mode.
void fill(const fs::path& path, int sales) {
  auto db = qzt::open_db(path, kKey);
  check(db, "open the store");
  check(db->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                 "PRAGMA cache_size = -262144;"),
        "fill pragmas");
  auto tx = qzt::Transaction::write(*db);
  if (!tx) fail("begin the fill");
  auto products = db->prepare(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1)"
      " INSERT INTO products (id, business_id, name, category, price_minor, currency, sku,"
      " barcode, track_stock, available_qty)"
      " SELECT printf('p-%04d', i), 'biz-1', 'Product ' || i || ' of the shop',"
      " 'Category ' || (i % 20), 500 + 10 * i, 'UGX', 'SKU-' || i, printf('6001%08d', i),"
      " i % 2, 1000000000 FROM n");
  check(products, "prepare products");
  check(products->bind(1, kProducts).run(), "products");
  check(db->exec("INSERT INTO money_locations (id, business_id, type, label, currency,"
                 " sort_order) VALUES ('cash', 'biz-1', 'cash', 'Cash', 'UGX', 0),"
                 " ('momo', 'biz-1', 'mobile_money', 'Mobile money', 'UGX', 1)"),
        "money locations");
  auto outbox = db->prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1),"
      " s(i, ref, at, queued) AS (SELECT i,"
      "  printf('dsk-%08x-%04x-4%03x-8%03x-%012x', i, i % 65536, i % 4096, i % 4096, i * 7919),"
      "  strftime('%Y-%m-%dT%H:%M:%S.000Z', 'now', printf('-%d seconds', 86400 + (?1 - i) * 288)),"
      "  i % 10 = 0 FROM n)"
      " INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
      " attempts, result_json, created_at, synced_at)"
      " SELECT ref, 'biz-1', 'pos_sale', 'POST', '/pos/sales',"
      "  printf('{\"client_ref\":\"%s\",\"customer_id\":null,\"customer_name\":null,\"lines\":"
      "[{\"product_id\":\"p-%04d\",\"qty\":%d},{\"product_id\":\"p-%04d\",\"qty\":1}],"
      "\"money_location_id\":\"cash\",\"occurred_at\":\"%s\"}',"
      "   ref, i % 500, 1 + i % 3, (i * 7) % 500, at),"
      "  CASE WHEN queued THEN 'queued' ELSE 'synced' END, NOT queued,"
      "  CASE WHEN queued THEN NULL ELSE printf('{\"receipt_no\":\"R-%d\",\"transaction_id\":"
      "\"tx-%d\",\"fiscal\":{\"fiscal_no\":\"FN%012d\",\"status\":\"issued\"}}', i, i, i) END,"
      "  at, CASE WHEN queued THEN NULL ELSE at END FROM s");
  check(outbox, "prepare outbox");
  check(outbox->bind(1, sales).run(), "outbox rows");
  check(db->exec(
            "INSERT INTO sales (client_ref, business_id, provisional_no, receipt_no,"
            " transaction_id, money_location_id, money_location_label, currency, total_minor,"
            " tendered_minor, lines_json, fiscal_json, created_at, rounding_minor)"
            " SELECT client_ref, business_id, printf('P-%04d', id),"
            "  CASE WHEN status = 'synced' THEN 'R-' || id END,"
            "  CASE WHEN status = 'synced' THEN 'tx-' || id END, 'cash', 'Cash', 'UGX',"
            "  1500 + id % 500 * 10, 20000,"
            "  printf('[{\"product_id\":\"p-%04d\",\"name\":\"Product %d of the shop\",\"qty\":1,"
            "\"unit_price_minor\":1500,\"line_total_minor\":1500,\"original_unit_price_minor\":null,"
            "\"note\":null,\"unit\":null,\"unit_scale\":null}]', id % 500, id % 500),"
            "  CASE WHEN status = 'synced' THEN printf('{\"fiscal_no\":\"FN%012d\",\"antifake\":"
            "\"%08x\",\"status\":\"issued\",\"qr\":\"https://efris.example/v/%d\"}', id, id, id) END,"
            "  created_at, 0 FROM outbox ORDER BY id"),
        "sales rows");
  check(qzt::meta_set(*db, "provisional_seq:biz-1", fmt::format("{}", sales)), "counter");
  check(tx->commit(), "commit the fill");
  check(db->exec("PRAGMA journal_mode = WAL;"), "back to WAL");
  *db = qzt::Db();
  sync_file(path);
}

// The sale's own transaction with values made beforehand: what the store
// alone costs a charge of two lines.
class OwnTransaction {
 public:
  double run(qzt::Db& db, int n) {
    const std::string ref = qzt::new_client_ref();
    const auto start = Clock::now();
    auto tx = qzt::Transaction::write(db);
    if (!tx) fail("begin");
    check(qzt::meta_set(db, "provisional_seq:base", fmt::format("{}", n + 1)), "counter");
    auto outbox = db.cached(
        "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json,"
        " created_at) VALUES (?1, 'base', 'pos_sale', 'POST', '/pos/sales', ?2, ?3)");
    check(outbox, "prepare");
    check(outbox->bind(1, ref).bind(2, payload_).bind(3, "2026-01-01T00:00:00.000Z").run(),
          "outbox");
    auto sale = db.cached(
        "INSERT INTO sales (client_ref, business_id, provisional_no, money_location_id,"
        " money_location_label, customer_name, currency, total_minor, tendered_minor,"
        " lines_json, created_at, rounding_minor) VALUES (?1, 'base', 'P-0001', 'cash', 'Cash',"
        " NULL, 'UGX', 1000, NULL, ?2, '2026-01-01T00:00:00.000Z', 0)");
    check(sale, "prepare");
    check(sale->bind(1, ref).bind(2, lines_).run(), "sale");
    auto lower = db.cached(
        "UPDATE products SET available_qty = available_qty - ?1"
        " WHERE id = ?2 AND business_id = 'biz-1' AND track_stock = 1");
    check(lower, "prepare");
    for (int product : {n % kProducts, (n * 7 + 1) % kProducts}) {
      check(lower->bind(1, 1).bind(2, fmt::format("p-{:04}", product)).run(), "stock");
      check(lower->reset(), "reset");
    }
    check(tx->commit(), "commit");
    return ms_since(start);
  }

 private:
  std::string payload_ =
      R"({"client_ref":"x","customer_id":null,"customer_name":null,"lines":[{"product_id":)"
      R"("p-0001","qty":1},{"product_id":"p-0008","qty":1}],"money_location_id":"cash",)"
      R"("occurred_at":"2026-01-01T00:00:00.000Z"})";
  std::string lines_ =
      R"([{"product_id":"p-0001","name":"Product 1 of the shop","qty":1,"unit_price_minor":510,)"
      R"("line_total_minor":510,"original_unit_price_minor":null,"note":null,"unit":null,)"
      R"("unit_scale":null},{"product_id":"p-0008","name":"Product 8 of the shop","qty":1,)"
      R"("unit_price_minor":580,"line_total_minor":580,"original_unit_price_minor":null,)"
      R"("note":null,"unit":null,"unit_scale":null}])";
};

// The application on the headless shell, signed in to the business with the
// store (and its snapshot reader) as a sign-in opens it.
class Till {
 public:
  Till(const fs::path& dir, const fs::path& store_path)
      : app_(shell_, dir / "data", doubles_keyring_, doubles_launcher_, doubles_print_queues_) {
    qzt::register_commands(app_);
    shell_.set_invoke_handler([this](const qzt::platform::Call& call,
                                     qzt::platform::Reply& reply) {
      return qzt::invoke_handler(app_, call, reply);
    });
    shell_.run(nullptr);
    auto db = qzt::open_db(store_path, kKey);
    check(db, "open the store");
    auto reader = qzt::open_snapshot_reader(store_path, kKey);
    check(reader, "open the snapshot reader");
    store_ = qzt::SharedDb(std::move(*db), std::move(*reader));
    qzt::set_session(app_.state(),
                     qzt::CurrentSession("http://127.0.0.1:1/v1",
                                         qzt::User{"user-1", "a@example.com", {}, {}},
                                         std::string("token-1"),
                                         qzt::ActiveBusiness{kBusiness, "Corner Shop", "retail",
                                                             "UG", "UGX", "Africa/Kampala",
                                                             "owner", {}},
                                         store_));
  }

  ~Till() { qzt::set_session(app_.state(), std::nullopt); }

  qzt::App& app() { return app_; }
  const qzt::SharedDb& store() const { return store_; }

  // One command call, answered; fails the benchmark on a refusal.
  void call(std::string_view command, std::string_view args) {
    auto answer = shell_.invoke("main", command, args);
    if (!answer.ok) fail(fmt::format("{}: {}", command, answer.text));
  }

  // The n-th charge of two lines through the command: its time in ms.
  double charge(int n) {
    const std::string args = fmt::format(
        R"({{"request":{{"lines":[{{"product_id":"p-{:04}","qty":{}}},)"
        R"({{"product_id":"p-{:04}","qty":1}}],"money_location_id":"cash",)"
        R"("tendered_minor":100000}}}})",
        n % kProducts, 1 + n % 3, (n * 7 + 1) % kProducts);
    const auto start = Clock::now();
    call("charge", args);
    const double took = ms_since(start);
    if (n % 64 == 0) shell_.clear_log();  // the events recorded, kept small
    return took;
  }

  // The `session` command: the status the charge's event carries, alone.
  double session_status() {
    const auto start = Clock::now();
    call("session", "{}");
    return ms_since(start);
  }

  void set_filing(bool on) {
    call("filing_save_settings",
         fmt::format(R"({{"settings":{{"auto_save":{}}},"createFolders":false}})", on));
  }

  double own_transaction(int n) {
    auto db = store_.lock();
    return transaction_.run(*db, n);
  }

  // The receipt copy's filing alone, as the charge files it with the default
  // settings: the page in its dated folder, then the recent-saves list.
  double receipt_copy(int n) {
    const qzt::FilingSettings settings;
    const fs::path root = qzt::resolve_root(settings, qzt::documents_dir(app_.state().data_dir));
    const qzt::FilingRequest request =
        qzt::bench::receipt_copy_request(page_, fmt::format("C-{:05}", n));
    const auto start = Clock::now();
    auto entry = qzt::save_document_file(root, settings, request);
    if (!entry) fail(entry.error());
    auto db = store_.lock();
    qzt::put_recent_save(*db, *entry);
    return ms_since(start);
  }

 private:
  qzt::platform::HeadlessShell shell_;
  std::shared_ptr<qzt::platform::MemoryKeyring> doubles_keyring_ =
      std::make_shared<qzt::platform::MemoryKeyring>();
  std::shared_ptr<qzt::platform::RecordingLauncher> doubles_launcher_ =
      std::make_shared<qzt::platform::RecordingLauncher>();
  std::shared_ptr<qzt::RecordingPrintQueues> doubles_print_queues_ =
      std::make_shared<qzt::RecordingPrintQueues>();
  qzt::App app_;
  qzt::SharedDb store_;
  OwnTransaction transaction_;
  std::string page_ = std::string(3000, 'r');
};

// A fresh folder for one store, its home and Documents folder within it.
fs::path fresh_folder(const fs::path& root, std::string_view name) {
  const fs::path dir = root / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  return dir;
}

struct SizeResult {
  int sales = 0;
  Stats filed, unfiled, copy;
  Stats filed_tx, unfiled_tx;  // the transactions timed beside each
  Stats status;                // the `session` command alone
};

SizeResult measure_size(const fs::path& root, int sales, int charges) {
  const fs::path dir = fresh_folder(root, fmt::format("sales-{}", sales));
  const fs::path store_path = dir / "data" / "qzt-user-1.db";
  const auto filling = Clock::now();
  fill(store_path, sales);
  const double fill_s = ms_since(filling) / 1000;
  SizeResult result{sales, {}, {}, {}, {}, {}, {}};
  {
    Till till(dir, store_path);
    // Warms the caches and the statement caches of both roads.
    for (int n = 0; n < 20; ++n) {
      till.charge(n);
      till.own_transaction(n);
    }
    std::vector<double> filed, unfiled, filed_tx, unfiled_tx, copy, status;
    for (int n = 0; n < charges; ++n) {
      filed.push_back(till.charge(1000 + n));
      filed_tx.push_back(till.own_transaction(1000 + n));
      copy.push_back(till.receipt_copy(n));
    }
    till.set_filing(false);
    for (int n = 0; n < 20; ++n) till.charge(5000 + n);
    for (int n = 0; n < charges; ++n) {
      unfiled.push_back(till.charge(6000 + n));
      unfiled_tx.push_back(till.own_transaction(6000 + n));
      status.push_back(till.session_status());
    }
    result.filed = stats_of(std::move(filed));
    result.unfiled = stats_of(std::move(unfiled));
    result.filed_tx = stats_of(std::move(filed_tx));
    result.unfiled_tx = stats_of(std::move(unfiled_tx));
    result.copy = stats_of(std::move(copy));
    result.status = stats_of(std::move(status));
  }
  fmt::print("  {:>9} sales (filled in {:.1f} s, {}):\n", sales, fill_s, qzt::bench::load_average());
  auto line = [](const char* what, const Stats& s) {
    fmt::print("    {:<26} p50 {:7.2f} ms  p99 {:7.2f} ms\n", what, s.p50, s.p99);
  };
  line("charge, default filing", result.filed);
  line("  its own transaction", result.filed_tx);
  line("  the receipt copy's filing", result.copy);
  fmt::print("    over the transaction and the copy's filing: p50 {:.2f}x\n",
             result.filed.p50 / (result.filed_tx.p50 + result.copy.p50));
  line("charge, filing off", result.unfiled);
  line("  its own transaction", result.unfiled_tx);
  fmt::print("    over the transaction: p50 {:.2f}x\n", result.unfiled.p50 / result.unfiled_tx.p50);
  line("the `session` command", result.status);
  std::fflush(stdout);
  fs::remove_all(dir);
  return result;
}

void measure_backups(const fs::path& root, int sales, int charges, bool idle_io) {
  const fs::path dir = fresh_folder(root, fmt::format("backup-{}", sales));
  const fs::path store_path = dir / "data" / "qzt-user-1.db";
  fill(store_path, sales);
  Till till(dir, store_path);
  for (int n = 0; n < 20; ++n) till.charge(n);
  auto first = qzt::run_live_backup(till.app());
  if (!first) fail("live backup: " + first.error());
  const uint64_t backup_bytes = first->live_bytes;

  constexpr int kRounds = 6;
  const int per_round = std::max(1, charges / (kRounds / 2));
  // A charge now and then, as a busy till rings them up.
  constexpr auto kGap = std::chrono::milliseconds(20);
  std::vector<double> quiet, busy, quiet_tx, busy_tx, backups;
  int n = 100;
  for (int round = 0; round < kRounds; ++round) {
    const bool with_backups = round % 2 == 1;
    std::atomic<bool> stop{false};
    std::thread backing_up;
    if (with_backups) {
      backing_up = std::thread([&] {
        // At the disk priority the backup thread takes.
        if (idle_io) (void)qzt::use_idle_io_priority();
        while (!stop.load()) {
          const auto start = Clock::now();
          auto status = qzt::run_live_backup(till.app());
          if (!status) fail("live backup: " + status.error());
          backups.push_back(ms_since(start));
        }
      });
    }
    for (int i = 0; i < per_round; ++i, ++n) {
      std::this_thread::sleep_for(kGap);
      (with_backups ? busy : quiet).push_back(till.charge(n));
      (with_backups ? busy_tx : quiet_tx).push_back(till.own_transaction(n));
    }
    stop = true;
    if (backing_up.joinable()) backing_up.join();
  }
  const Stats without = stats_of(quiet), with = stats_of(busy);
  const Stats without_tx = stats_of(quiet_tx), with_tx = stats_of(busy_tx);
  const Stats backup = stats_of(backups);
  fmt::print("  {} sales, live backups of {:.1f} MB back to back ({} of them, p50 {:.2f} s, "
             "{} disk class; {}):\n",
             sales, static_cast<double>(backup_bytes) / 1e6, backups.size(), backup.p50 / 1000,
             idle_io ? "idle" : "normal", qzt::bench::load_average());
  auto line = [](const char* what, const Stats& s) {
    fmt::print("    {:<26} p50 {:7.2f} ms  p99 {:7.2f} ms  max {:7.2f} ms  over {:.0f} ms: {}\n",
               what, s.p50, s.p99, s.max, kLongCharge, s.over_long);
  };
  line("charge, no backup", without);
  line("charge, backups", with);
  line("its transaction, no backup", without_tx);
  line("its transaction, backups", with_tx);
  fmt::print("    charge p99 with backups over without: {:.2f}x (goal at most 1.5x, and no "
             "more over {:.0f} ms than without)\n",
             with.p99 / without.p99, kLongCharge);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const fs::path work_root =
      qzt::bench::own_work_folder(qzt::bench::program_folder(), "charge-bench");
  fs::create_directories(work_root / "home" / ".config");
  // The receipt copies and the backups' mirror go to the Documents folder of
  // a home of the benchmark's own.
  ::setenv("HOME", (work_root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work_root / "home" / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work_root / "home" / ".local" / "share").c_str(), 1);

  fmt::print("charge through the command, {} per series, in {} ({}):\n", options.charges,
             work_root.string(), qzt::bench::load_average());
  std::fflush(stdout);
  if (options.run_sizes) {
    std::vector<SizeResult> results;
    for (int sales : options.sizes) {
      results.push_back(measure_size(work_root, sales, options.charges));
    }
    const SizeResult& first = results.front();
    fmt::print("  over {} sales:  sales  default filing p50  filing off p50  transaction p50\n",
               first.sales);
    for (const SizeResult& r : results) {
      fmt::print("              {:>9}  {:17.2f}x  {:14.2f}x  {:15.2f}x\n", r.sales,
                 r.filed.p50 / first.filed.p50, r.unfiled.p50 / first.unfiled.p50,
                 r.unfiled_tx.p50 / first.unfiled_tx.p50);
    }
    std::fflush(stdout);
  }
  if (options.backup_at) {
    measure_backups(work_root, *options.backup_at, options.charges, options.backup_idle_io);
  }
  return 0;
}
