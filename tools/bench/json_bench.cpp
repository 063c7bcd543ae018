// Reading and writing a ~1 MB array of product-like records with the record
// layer, against nlohmann::json's own parse and dump of the same text in the
// same run. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_args.h"
#include "json/json.h"

namespace bench {

using namespace qzt::json;

// Times six loops over one shared text of product records: three read the text, and three write
// back a value read from it before their clock starts. The nlohmann loops are the yardsticks, the
// parse for both of the layer's readers and the dump for both of its writers. Product and its
// field list give the record layer its shape for the typed pair, while the value pair works
// without them. RatioReporter keeps the times as the console table is printed, and main divides
// them once the run is over.
struct Product {
  std::string id;
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  int64_t price_minor = 0;
  std::string currency;
  std::optional<std::string> category_label;
  bool track_stock = false;
  std::optional<int64_t> available_qty;
  bool is_active = false;
  std::vector<std::string> tags;
  std::optional<std::string> image_thumb_url;
  std::optional<std::string> unit_label;
  int64_t unit_scale = 0;
};

// Pairs each JSON key with its member. A member added to Product needs an entry here as well, and
// a key of the same spelling in the sample, or the benchmark does not exercise it.
constexpr auto json_record(of<Product>) {
  return record(
      "Product", field("id", &Product::id), field("name", &Product::name),
      field("sku", &Product::sku), field("barcode", &Product::barcode),
      field("price_minor", &Product::price_minor), field("currency", &Product::currency),
      field("category_label", &Product::category_label),
      field("track_stock", &Product::track_stock), field("available_qty", &Product::available_qty),
      field("is_active", &Product::is_active), field("tags", &Product::tags, empty_when_missing),
      field("image_thumb_url", &Product::image_thumb_url),
      field("unit_label", &Product::unit_label), field("unit_scale", &Product::unit_scale));
}

}  // namespace bench

namespace {

using bench::Product;

// About 1 MB: products as a server sends them, with keys the record does not
// know (a nested object among them) mixed in.
const std::string& sample_text() {
  // Built once, on the first call, and shared by reference afterwards, so every benchmark works on
  // the same bytes.
  static const std::string text = [] {
    nlohmann::json list = nlohmann::json::array();
    // Goes on past 1,000,000 bytes to the next multiple of 100 records: if the text got there at
    // 2,041 records, the list would end at 2,100. At each check i equals the number of records
    // already in the list.
    for (int i = 0; list.dump().size() < 1'000'000 || i % 100 != 0; ++i) {
      // Nulls come at different rhythms, sku at every third record and available_qty at every
      // fifth: record 3 has a null sku and a quantity of 9, record 5 the sku SKU-5 and a null
      // quantity. The two tags become an array, since nlohmann makes an object of a braced list
      // just when each element is itself a pair starting with a string. Its objects sort their
      // keys, so the text does not follow the field order of the record.
      nlohmann::json p = {
          {"id", fmt::format("prod-{:08}-{:04x}", i, i * 7919 % 65536)},
          {"name", fmt::format("Sugar {} kg bag, brand {} \u00e9dition", i % 50, i % 13)},
          {"sku", i % 3 ? nlohmann::json(fmt::format("SKU-{}", i)) : nlohmann::json()},
          {"barcode", fmt::format("{:013}", 6'000'000'000'000LL + i)},
          {"price_minor", 150'000 + i * 25},
          {"currency", "UGX"},
          {"category_label", "Groceries"},
          {"track_stock", i % 2 == 0},
          {"available_qty", i % 5 ? nlohmann::json(i * 3) : nlohmann::json()},
          {"is_active", true},
          {"tags", {"food", "dry goods"}},
          {"image_thumb_url", fmt::format("https://img.example/{}/thumb.png", i)},
          {"unit_label", nullptr},
          {"unit_scale", 1},
          {"business_id", "biz-0001"},
          {"updated_at", "2024-01-31T12:00:00.000Z"},
          {"meta", {{"created_by", "user-17"}, {"revision", i % 9}, {"flags", {1, 2, 3}}}},
      };
      list.push_back(std::move(p));
    }
    return list.dump();
  }();
  return text;
}

// The parsed value is a temporary, so its destruction is timed along with the parse. The byte
// count turns the time into a throughput beside it.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Fills typed products from the text, and reports the layer's own message if the read fails.
void BM_RecordRead(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto products = qzt::json::read<std::vector<Product>>(text);
    if (!products) state.SkipWithError(products.error().message.c_str());
    benchmark::DoNotOptimize(products);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordRead)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) benchmark::DoNotOptimize(qzt::json::parse_value(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

// Parses once ahead of the loop, so that the time is the dump's alone.
void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(sample_text());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// Product has no room for business_id, updated_at and meta, so they are gone from what is written
// here, while the dump it is compared with still writes them. Keep that in mind when reading the
// ratio.
void BM_RecordWrite(benchmark::State& state) {
  const auto products = qzt::json::read<std::vector<Product>>(sample_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(qzt::json::write(products));
}
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond);

// Writes the same kind of tree as the dump, with all the sample's keys, so this pair does compare
// like with like.
void BM_WriteValue(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(sample_text());
  for (auto _ : state) benchmark::DoNotOptimize(qzt::json::write_value(value));
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Leaves out the mean, median and other aggregates that repetitions add. Repeated runs share
      // a name, so the last one's time stays.
      if (run.run_type == Run::RT_Iteration)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // Without this call the usual results table would not be printed.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  qzt::bench::take_benchmark_arguments(
      argc, argv, "qzt_json_bench",
      "usage: qzt_json_bench [--benchmark_... options]\n"
      "  times reading and writing a ~1 MB array of product-like records with the record\n"
      "  layer beside nlohmann::json's own parse and dump, and prints the ratios\n");
  // Asking for the size builds the sample now, ahead of the benchmarks.
  fmt::print("sample: {} bytes\n", sample_text().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints nothing when either benchmark has no time, as when a filter on the command line left it
  // out. Both times are in milliseconds, so the unit cancels: 6 ms over a base of 4 ms prints
  // 1.50, and a figure below 1 means faster than nlohmann.
  auto ratio = [&](const char* mine, const char* base) {
    auto a = reporter.times.find(mine);
    auto b = reporter.times.find(base);
    if (a == reporter.times.end() || b == reporter.times.end()) return;
    fmt::print("{} / {} = {:.2f}\n", mine, base, a->second / b->second);
  };
  ratio("BM_RecordRead", "BM_NlohmannParse");
  ratio("BM_ParseValue", "BM_NlohmannParse");
  ratio("BM_RecordWrite", "BM_NlohmannDump");
  ratio("BM_WriteValue", "BM_NlohmannDump");
  benchmark::Shutdown();
}
