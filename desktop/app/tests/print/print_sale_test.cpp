// print_sale: the guards and the lookup, the print window without a printer
// target, and on the printer the receipt built from the stored sale (lines,
// footer, drawer, number), with no fall-back to the window.
#include "app/print/print_sale.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "db/meta.h"
#include "fake_printer.h"
#include "print/receipt.h"
#include "print/receipt_html.h"
#include "print/receipt_rows.h"
#include "print/sale_receipt.h"
#include "support/log_capture.h"
#include "support/owned_rows.h"
#include "support/print_fixture.h"
#include "support/till_catalog.h"
#include "till/sales.h"

namespace qzt {
namespace {

using fake::FakePrinter;
using nlohmann::json;

// Passed in as an argument and written into the expected output alike, so the comparisons depend
// on no clock.
constexpr char kPrintedAt[] = "31 Jan 2024 15:00";

// A tea at an overridden price with a note, and 750 g of rice.
const char kLines[] =
    R"([{"product_id":"TEA","name":"Tea","qty":2,"unit_price_minor":1500,)"
    R"("line_total_minor":3000,"original_unit_price_minor":2000,"note":"extra hot",)"
    R"("unit":null,"unit_scale":null},)"
    R"({"product_id":"RICE","name":"Rice","qty":750,"unit_price_minor":5000,)"
    R"("line_total_minor":3750,"original_unit_price_minor":null,"note":null,)"
    R"("unit":"kg","unit_scale":1000}])";

// The receipt those lines make, written out by hand.
Receipt expected_receipt(std::string number) {
  // Worked from kLines: the tea is 2 x 1500 = 3000, with the overridden price shown as "was
  // 2,000", and the rice is 750 / 1000 = 0.75 kg at 5000 = 3750. Together they make the 6750
  // total.
  return Receipt{
      std::move(number),
      kPrintedAt,
      std::nullopt,
      "UGX",
      {{"Tea - extra hot (was 2,000)", 2, std::nullopt, 3000}, {"Rice", 750, "0.75 kg", 3750}},
      6750,
      std::nullopt,
      0};
}

// Each test starts signed in to B1 with the sale dsk-1 already stored. Printer settings are
// written to that session's own store, so a test chooses between printer and window by what it
// stores before calling print.
class PrintSale : public testing::PrintFixture {
 protected:
  // The total given here has to equal the sum of the lines in kLines, since expected_receipt
  // prints both.
  void SetUp() override {
    sign_in(testing::test_business("B1"));
    test::insert_sale(db(), {.client_ref = "dsk-1", .total_minor = 6750, .lines_json = kLines});
  }

  // Needs a signed-in session, because the session lookup is dereferenced unchecked. Don't call it
  // after sign_out.
  Db& db() { return *current_session(state())->db.lock(); }

  // Takes raw text rather than JSON so that tests can store values that do not parse. The ASSERT
  // leaves only this helper, not the test that called it.
  void store_settings(const std::string& value) {
    auto set = meta_set(*current_session(state())->db.lock(), "device:printer", value);
    ASSERT_TRUE(set.has_value());
  }
  // Writes the whole settings value anew, so a key from an earlier call, such as a footer, does
  // not linger. Keys in `more` are laid over the target.
  void print_to(const FakePrinter& printer, json more = json::object()) {
    json settings = {{"target", network_target(printer)}};
    settings.update(more);
    store_settings(settings.dump());
  }

  // Keys in `more` replace the defaults, so a test can change clientRef and still send a valid
  // printedAt.
  platform::HeadlessShell::Answer print(json more = json::object()) {
    json args = {{"clientRef", "dsk-1"}, {"printedAt", kPrintedAt}};
    args.update(more);
    return call_with("print_sale", args);
  }

  // The outer result fails when the store does, and the inner one is empty when no sale matches.
  // Either case is recorded as a failure and gives an empty Sale, so nothing absent is
  // dereferenced.
  Sale stored(const std::string& ref = "dsk-1") {
    auto sale = sale_by_ref(db(), "B1", ref);
    EXPECT_TRUE(sale.has_value() && sale->has_value());
    return sale.has_value() && sale->has_value() ? **sale : Sale{};
  }
};

// dsk-other does exist, but under B2. The other references differ from dsk-1 by case, by a leading
// space or by a digit, so a lookup that trimmed, folded case or ignored the business would find a
// sale.
TEST_F(PrintSale, OnlyTheActiveBusinesssSaleByItsExactReference) {
  test::insert_sale(db(), {.client_ref = "dsk-other", .business_id = "B2"});
  for (const char* ref : {"dsk-other", "DSK-1", " dsk-1", "dsk-2"}) {
    auto answer = print({{"clientRef", ref}});
    EXPECT_FALSE(answer.ok) << ref;
    EXPECT_EQ(answer.text, "That sale isn't on this till.") << ref;
  }
  // A refused sale must leave no trace: neither a window nor a job waiting in the slot.
  EXPECT_FALSE(shell_.window("print").has_value());
  EXPECT_TRUE(print_job().is_null());
}

// The state is taken down step by step, first the business and then the session, and each step has
// its own message. The last call leaves out printedAt while signed out, so the argument error has
// to win over the session error.
TEST_F(PrintSale, TheSessionGuardsComeBeforeTheLookup) {
  sign_in(std::nullopt);
  EXPECT_EQ(print().text, "Pick a business first.");
  sign_out();
  EXPECT_EQ(print().text, "You're signed out.");
  // Arguments are decoded before the guards.
  EXPECT_TRUE(
      call_with("print_sale", {{"clientRef", "dsk-1"}}).text.starts_with("invalid argument `"));
  EXPECT_TRUE(print_job().is_null());
}

// The order of the drops shows the order of the reads. With only meta gone the sale is still found
// and the settings read fails. With sales gone as well the error names sales, so the sale is
// looked up before the settings.
TEST_F(PrintSale, AStoreFailureIsTheStoresText) {
  ASSERT_TRUE(db().exec("DROP TABLE meta").has_value());
  auto answer = print();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "local database: no such table: meta");
  ASSERT_TRUE(db().exec("DROP TABLE sales").has_value());
  EXPECT_EQ(print().text, "local database: no such table: sales");
  EXPECT_TRUE(print_job().is_null());
}

TEST_F(PrintSale, WithoutATargetTheReceiptPageIsShown) {
  // These are the settings for filing copies, kept apart from the `device:printer` value that
  // store_settings writes. Both must be on for a copy to be filed.
  use_settings({{"auto_save", true}, {"save_prints", true}});
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> header, footer;
  };
  // The first row leaves the store untouched, so it has to run before any row that stores a value.
  // In the third row "MM80" is not an accepted paper, and the whole value is dropped with its
  // header. In the last a null target is valid, so header and footer reach the page.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"{not json", std::nullopt, std::nullopt},
      {R"({"paper":"MM80","header":"Hidden"})", std::nullopt, std::nullopt},
      {R"({"target":null,"header":"Corner & Co","footer":"Bye","kick_drawer":true})", "Corner & Co",
       "Bye"},
  };
  for (const auto& c : cases) {
    if (c.stored) store_settings(*c.stored);
    // Without this the saved events of earlier rounds would add up and the count of one below
    // would fail from the second round on.
    shell_.clear_log();
    // Asking for the drawer has no printer to act on here, and must not turn the call into an
    // error.
    auto answer = print({{"openDrawer", true}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    const json job = print_job();
    EXPECT_EQ(job["title"], "Receipt P-0001");
    EXPECT_EQ(job["html"], receipt_html(stored(), "Corner Shop", kPrintedAt, c.header, c.footer));
    EXPECT_TRUE(job["trigger_print"].get<bool>());
    // Only the first twelve characters are compared, which leaves the end of the name open while
    // the same sale is filed once in every round.
    EXPECT_EQ(job["saved"]["filename"].get<std::string>().substr(0, 12), "Receipt-P-00");
    EXPECT_EQ(job["saved"]["activity"], "receipts");
    EXPECT_EQ(saved_events().size(), 1u);
  }
  const auto window = shell_.window("print");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->window_spec.width, 500);
  EXPECT_EQ(window->window_spec.height, 760);
}

// Stored settings the printing cannot use fall back to the print window, as
// no settings do, and each such value is logged once, naming the key and
// what is wrong with it, however often it is read.
TEST_F(PrintSale, SettingsThatCannotBeUsedAreLoggedOnceAndTheWindowShown) {
  // Each pair is a stored value and the reason logged for it. "9100" is a string where a number is
  // needed, 70000 is above 65535, and "usb" is no known kind. In the last value the closing brace
  // is character 30 and the stray x is character 32, hence column 32.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"target":{"kind":"network","host":"10.0.0.5","port":"9100"}})",
       "invalid type: string, expected an integer from 0 to 65535 at `target.port`"},
      {R"({"target":{"kind":"network","host":"10.0.0.5","port":70000}})",
       "invalid value: integer out of range, expected an integer from 0 to 65535 at "
       "`target.port`"},
      {R"({"target":{"kind":"usb","path":"/dev/usb/lp0"}})",
       "unknown variant, expected one of `network`, `device`, `cups` at `target`"},
      // Not JSON: placed by line and column.
      {R"({"target":null,"paper":"mm80"} x)", "trailing characters at line 1 column 32"},
  };
  for (const auto& [value, reason] : cases) {
    SCOPED_TRACE(value);
    store_settings(value);
    // Created afresh for each value, so the lines compared below belong to this value alone.
    test::LogCapture log;
    // The second print reads the same bad value again and must show the same page without adding a
    // log line.
    for (int i = 0; i < 2; ++i) {
      auto answer = print();
      ASSERT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(print_job()["html"],
                receipt_html(stored(), "Corner Shop", kPrintedAt, std::nullopt, std::nullopt));
    }
    // Comparing the whole list checks the wording and the count at once: a second warning would
    // make it two entries long.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               std::string("warning qzt_desktop_lib: the printer settings "
                                           "`device:printer` can't be used, so receipts are shown "
                                           "in the print window without their header and footer: ") +
                               reason});
  }
}

TEST_F(PrintSale, TheReceiptGoesToThePrinterBuiltFromTheSale) {
  FakePrinter printer;
  print_to(printer, {{"header", "Corner"}, {"footer", "Come again"}, {"paper", "mm80"}});
  auto answer = print();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  // The expected bytes come from the same encoder, fed with the handwritten receipt. What is
  // checked is therefore the step from stored sale to receipt and the choice of options, not the
  // encoding.
  EXPECT_EQ(only_job(printer),
            receipt_escpos(expected_receipt("P-0001"), Template{"Corner", "Come again"}, nullptr,
                           Paper::mm80, false));
  EXPECT_FALSE(shell_.window("print").has_value());
  EXPECT_TRUE(print_job().is_null());
}

TEST_F(PrintSale, TheDrawerFollowsTheArgumentOverTheSettings) {
  struct Case {
    json open_drawer;
    bool kick_drawer, kicked;
  };
  // A null argument stands for one left out, and only then does kick_drawer decide. When it is
  // given it wins both ways: false keeps the drawer shut although the setting is on, and true
  // opens it although the setting is off.
  const Case cases[] = {
      {nullptr, true, true}, {nullptr, false, false}, {false, true, false},
      {true, false, true},   {true, true, true},
  };
  for (const auto& c : cases) {
    // A new printer per case, so that only_job sees the bytes of this case alone.
    FakePrinter printer;
    print_to(printer, {{"kick_drawer", c.kick_drawer}});
    json more = json::object();
    if (!c.open_drawer.is_null()) more["openDrawer"] = c.open_drawer;
    ASSERT_TRUE(print(more).ok);
    // No paper is named in these settings, so Paper::mm58 here also pins the default width.
    EXPECT_EQ(only_job(printer), receipt_escpos(expected_receipt("P-0001"), Template{}, nullptr,
                                                Paper::mm58, c.kicked))
        << c.open_drawer << " " << c.kick_drawer;
  }
}

// The notice depends on the label of the money location, and the match is case-sensitive: the sale
// labelled "on account" in lower case prints its footer unchanged.
TEST_F(PrintSale, AnOnAccountSaleCarriesTheNotPaidFooter) {
  test::insert_sale(db(), {.client_ref = "dsk-acc",
                           .money_location_label = "On account \u00B7 Amina",
                           .total_minor = 6750,
                           .lines_json = kLines});
  test::insert_sale(db(), {.client_ref = "dsk-lower",
                           .money_location_label = "on account \u00B7 Amina",
                           .total_minor = 6750,
                           .lines_json = kLines});
  struct Case {
    std::string ref;
    std::optional<std::string> footer, printed;
  };
  // The notice goes in front of the configured footer. Without a footer it is printed alone and
  // keeps its trailing space, which the byte comparison requires.
  const Case cases[] = {
      {"dsk-acc", "Pay within 7 days", "NOT PAID - ON ACCOUNT. Pay within 7 days"},
      {"dsk-acc", std::nullopt, "NOT PAID - ON ACCOUNT. "},
      {"dsk-lower", "Pay within 7 days", "Pay within 7 days"},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    json more = json::object();
    if (c.footer) more["footer"] = *c.footer;
    print_to(printer, more);
    ASSERT_TRUE(print({{"clientRef", c.ref}}).ok);
    EXPECT_EQ(only_job(printer),
              receipt_escpos(expected_receipt("P-0001"), Template{std::nullopt, c.printed}, nullptr,
                             Paper::mm58, false))
        << c.ref;
  }
}

// The sale is made through the charge command, not inserted, so the provisional number is the one
// the till itself assigns. Setting receipt_no on the stored row afterwards must change what the
// next print shows.
TEST_F(PrintSale, AChargedSalePrintsItsProvisionalNumberThenItsReceiptNumber) {
  test::seed_till_shop(db());
  auto charged = call("charge", R"({"request":{"lines":[{"product_id":"SODA","qty":1}],)"
                                R"("money_location_id":"CASH"}})");
  ASSERT_TRUE(charged.ok) << charged.text;
  const std::string ref = json::parse(charged.text)["client_ref"];
  // Looks for the number in the raw printer bytes with its leading "#", so the same digits
  // elsewhere on the receipt do not count as a match.
  const auto number_printed = [&](const std::string& number) {
    FakePrinter printer;
    print_to(printer);
    EXPECT_TRUE(print({{"clientRef", ref}}).ok);
    const auto bytes = only_job(printer);
    return std::string(bytes.begin(), bytes.end()).find("#" + number) != std::string::npos;
  };
  EXPECT_TRUE(number_printed("P-0001"));
  const std::string synced =
      "UPDATE sales SET receipt_no = 'R-77', fiscal_json ="
      " '{\"fiscal_number\":\"F-1\",\"qr_code\":\"q\"}'"
      " WHERE client_ref = '" +
      ref + "'";
  ASSERT_TRUE(db().exec(synced.c_str()).has_value());
  EXPECT_TRUE(number_printed("R-77"));
}

TEST_F(PrintSale, TheStoredFiscalBlockTakesOnlyItsStringKeys) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<Fiscal> fiscal;
  };
  // Values are kept as they stand, spaces included. A key whose value is not a string is left out,
  // as with the number 123, and unknown keys such as "qr" are ignored. JSON that is not an object
  // gives an empty block, which differs from the missing block of a sale that stored nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {R"({"fiscal_number":" F-1 ","antifake_code":"A","status":"done","qr_code":"https://q"})",
       Fiscal{" F-1 ", "A", "done", "https://q"}},
      {R"({"fiscal_number":123,"status":"paused","qr":"ignored"})",
       Fiscal{std::nullopt, std::nullopt, "paused", std::nullopt}},
      {R"("F-1")", Fiscal{}},
      {R"([1,2])", Fiscal{}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own reference, as the sales of earlier cases stay in the store.
    const std::string ref = "dsk-f" + std::to_string(n++);
    test::insert_sale(db(), {.client_ref = ref, .fiscal_json = c.stored});
    EXPECT_EQ(sale_fiscal(stored(ref)), c.fiscal) << c.stored.value_or("none");
  }
}

// Both targets are valid settings, so the failure comes from sending and not from reading them.
// That is the difference from unusable settings, which do lead to the window.
TEST_F(PrintSale, AnUnreachablePrinterFailsWithoutTheWindow) {
  store_settings(R"({"target":{"kind":"network","host":"127.0.0.1","port":1}})");
  auto answer = print();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("couldn't reach the printer at 127.0.0.1:1: "))
      << answer.text;
  store_settings(R"({"target":{"kind":"device","path":"/dev/usb/lp0"}})");
  EXPECT_EQ(print().text, "USB/serial device printing isn't available on this computer yet");
  EXPECT_FALSE(shell_.window("print").has_value());
  EXPECT_TRUE(print_job().is_null());
}

}  // namespace
}  // namespace qzt
