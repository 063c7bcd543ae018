// The receipt copy a charge files: only when the filing settings ask for
// till receipts, quietly, with the printer settings' header and footer, and
// never at the cost of the sale.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/meta.h"
#include "print/receipt_html.h"
#include "support/print_fixture.h"
#include "support/till_catalog.h"
#include "till/records.h"

namespace qzt {
namespace {

using nlohmann::json;

constexpr char kTwoSodas[] =
    R"({"request":{"lines":[{"product_id":"SODA","qty":2}],"money_location_id":"CASH",)"
    R"("tendered_minor":5000}})";

class ChargeCopy : public testing::PrintFixture {
 protected:
  void SetUp() override {
    sign_in(testing::test_business("B1"));
    test::seed_till_shop(*current_session(state())->db.lock());
  }

  void store_printer_settings(std::string value) {
    auto set = meta_set(*current_session(state())->db.lock(), "device:printer", value);
    ASSERT_TRUE(set.has_value());
  }

  Sale charge() {
    auto answer = call("charge", kTwoSodas);
    EXPECT_TRUE(answer.ok) << answer.text;
    auto sale = qzt::json::read<Sale>(answer.text);
    EXPECT_TRUE(sale.has_value());
    return sale.value_or(Sale{});
  }

  std::vector<std::filesystem::path> filed(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    return files;
  }
};

TEST_F(ChargeCopy, TheSettingsDecideWhetherACopyIsFiled) {
  struct Case {
    bool auto_save, save_till_receipts, filed;
  };
  const Case cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  std::size_t expected = 0;
  for (const auto& c : cases) {
    use_settings({{"auto_save", c.auto_save}, {"save_till_receipts", c.save_till_receipts}});
    charge();
    expected += c.filed ? 1 : 0;
    EXPECT_EQ(filed(default_root()).size(), expected) << c.auto_save << " " << c.save_till_receipts;
  }
}

TEST_F(ChargeCopy, TheCopyIsTheReceiptPageFiledQuietly) {
  use_settings({{"auto_save", true}, {"save_till_receipts", true}});
  store_printer_settings(R"({"header":"  Corner & Co  ","footer":"Come again","paper":"mm80"})");
  shell_.clear_log();
  const Sale sale = charge();
  const auto files = filed(default_root());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "Receipt-" + sale.provisional_no + ".html");
  const std::string page = testing::read_file(files[0]).value_or("");
  EXPECT_EQ(page,
            receipt_html(sale, "Corner Shop", sale.created_at, "  Corner & Co  ", "Come again"));
  EXPECT_NE(page.find("<div class=\"title\">Corner &amp; Co</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"small muted\">" + sale.created_at + "</div>"),
            std::string::npos);
  EXPECT_TRUE(saved_events().empty()) << "filed quietly";
  // Recorded all the same in the recent saves, titled with the number.
  ASSERT_EQ(recent_paths(), std::vector<std::string>{files[0].string()});
  EXPECT_EQ(recent_saves(state())[0].activity, "receipts");
}

TEST_F(ChargeCopy, UnreadablePrinterSettingsGiveThePageWithoutHeaderAndFooter) {
  use_settings({{"auto_save", true}, {"save_till_receipts", true}});
  const char* cases[] = {"{not json", R"({"paper":"MM80","header":"Hidden"})",
                         R"({"header":"Hidden"} x)"};
  for (const char* stored : cases) {
    std::filesystem::remove_all(default_root());
    store_printer_settings(stored);
    const Sale sale = charge();
    const auto files = filed(default_root());
    ASSERT_EQ(files.size(), 1u) << stored;
    EXPECT_EQ(testing::read_file(files[0]).value_or(""),
              receipt_html(sale, "Corner Shop", sale.created_at, std::nullopt, std::nullopt))
        << stored;
  }
}

TEST_F(ChargeCopy, AFilingFailureStillAnswersTheSale) {
  // The root is a file: no folder can be made under it.
  const auto blocker = home_.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  use_settings({{"auto_save", true}, {"save_till_receipts", true}, {"root_dir", blocker.string()}});
  shell_.clear_log();
  auto answer = call("charge", kTwoSodas);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(json::parse(answer.text)["status"], "queued");
  EXPECT_TRUE(recent_paths().empty());
  EXPECT_EQ(shell_.events_named("session").size(), 1u) << "the charge goes on as ever";
}

}  // namespace
}  // namespace qzt
