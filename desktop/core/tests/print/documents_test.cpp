// The printed documents, read back through the test decoder and held against
// golden files in golden/ (QZT_UPDATE_GOLDEN=1 rewrites them; review the diff).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "print/docket.h"
#include "print/receipt.h"
#include "print/shift_report.h"
#include "print/test_page.h"
#include "support/escpos_decoder.h"
#include "support/golden.h"

namespace qzt {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The edge documents put these two limits into nearly every amount, so a formatter that negates or
// adds in 64 bits would overflow on them.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// QZT_TEST_SOURCE_DIR must be defined by the build; the path does not depend on the directory the
// test is run from.
const std::filesystem::path kGolden = std::filesystem::path(QZT_TEST_SOURCE_DIR) / "golden";

// Decodes at the column count of the same paper the document was built for, because the
// "used/columns" figures in each text row depend on it. When decoding fails, the failure is
// recorded here and an empty string comes back, so callers can go on searching without touching a
// missing value.
std::string transcript(const Bytes& bytes, Paper paper) {
  auto decoded = test::decode_escpos(bytes, paper_columns(paper));
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded ? decoded->transcript : "";
}

// Searches the raw bytes, not the transcript. Needles must be ASCII: where char is signed, a
// needle byte of 0x80 or above would never equal the unsigned byte. A needle given as a plain
// literal also ends at its first zero byte.
bool contains(const Bytes& bytes, std::string_view needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// The smallest receipt, which most tests copy and then change in one field. It has no customer,
// rounding or fiscal data, so each of those falls to its default. A line is name, quantity,
// optional quantity label and amount in minor units; UGX prints 3000 as "3,000", without decimals.
Receipt sugar_receipt() {
  Receipt r;
  r.receipt_no = "P-0001";
  r.printed_at = "2024-01-31 12:00";
  r.currency = "UGX";
  r.lines = {{"Sugar", 2, std::nullopt, 3000}};
  r.total_minor = 3000;
  return r;
}

// Fills every part of the receipt at once: padded customer and fiscal texts, a name too long for
// one row, fractional and negative quantities, an empty quantity label, and letters outside ASCII
// that the decoder would refuse if they reached the printer unfolded.
Receipt full_receipt() {
  Receipt r;
  r.receipt_no = "FR-20931";
  r.printed_at = "31 Jan 2024, 12:00";
  r.customer_name = "  Nakato Grace \n";
  r.currency = "UGX";
  r.lines = {
      {"Sugar", 2, std::nullopt, 7000},
      {"Rice (was 4,500)", 1.5, " 1.5 kg ", 6000},
      {"Cooking oil 5 litre jerrycan, sunflower, imported", 1, std::nullopt, 52000},
      {"Caf\xC3\xA9 au lait \xE2\x80\x93 large", 0.25, "", 1250},
      {"Returned bottle", -1, std::nullopt, -500},
  };
  // The sum of the lines: 7000 + 6000 + 52000 + 1250 - 500 = 65750. With the rounding of -50 the
  // cash paid is 65700.
  r.total_minor = 65750;
  r.rounding_minor = -50;
  r.fiscal = Fiscal{" 3245000192837 ", "72931004551", "issued",
                    "https://efris.example/verify?fdn=3245000192837&code=72931004551"};
  return r;
}

// A 16 x 4 dot logo: a frame.
RasterImage small_logo() {
  // Two bytes make one 16-dot row, leftmost dot in the high bit: FF FF is a full edge, and 80 01
  // sets only the first and last dot. The byte count must stay width / 8 * height, here 2 * 4 = 8.
  return RasterImage{{0xFF, 0xFF, 0x80, 0x01, 0x80, 0x01, 0xFF, 0xFF}, 16, 4};
}

// The base docket. Table name and time are both padded, yet DocketTexts expects the table trimmed
// and the time printed with its spaces.
Docket bar_docket() {
  Docket d;
  d.station = "bar";
  d.table_name = " Table 4 ";
  d.printed_at = " 12:05 ";
  d.cashier = "Okello";
  // A line is name, quantity, modifiers and optional note. The three lines cover a modifier
  // without a note, a note without modifiers, and a note of spaces only.
  d.lines = {{"Tusker lager", 2, {"cold"}, std::nullopt},
             {"Passion juice", 0.5, {}, "  no ice  "},
             {"Soda", 1, {}, "   "}};
  return d;
}

// The blank station falls back to "ORDER". The modifiers are an empty one, one too long for 32
// columns and a short one, followed by a note, so both wrapping and the order of modifiers before
// note can be checked.
Docket modifiers_docket() {
  Docket d;
  d.station = "   ";
  d.printed_at = "12:10";
  d.table_name = "  ";
  d.cashier = std::nullopt;
  d.lines = {{"Grilled tilapia with extra long side orders",
              1,
              {"", "well done and please cut into four pieces for the children", "chips"},
              "allergy: groundnuts"}};
  return d;
}

// Sets only what every report here needs and leaves the rest at its defaults, so a line that
// appears without its data shows up at once. The kind is passed through as given, since its exact
// spelling decides between X and Z.
ShiftReport minimal_report(std::string kind) {
  ShiftReport r;
  r.kind = std::move(kind);
  r.currency = "UGX";
  r.printed_at = "31 Jan 2024 18:00";
  r.opened_at = "31 Jan 2024 08:00";
  r.sales_count = 0;
  return r;
}

// The figures agree with each other. Tenders: 1250000 + 730050 = 1980050 gross. Expected cash:
// 100000 float + 1250000 cash - 2000 paid out - 500000 banked + 11500 cash in = 859500. Counted
// 859350 leaves a variance of -150. When one is changed, change the figures that depend on it and
// the expected rows in ShiftReportRules.
ShiftReport full_report(std::string kind) {
  ShiftReport r = minimal_report(std::move(kind));
  r.business_name = "Duka la Mama";
  r.till_label = "Till 1";
  r.currency = "KES";
  r.closed_at = "  31 Jan 2024 18:00  ";
  r.sales_count = 42;
  r.by_tender = {{"Cash", 30, 1250000}, {"M-Pesa", 12, 730050}};
  r.gross_minor = 1980050;
  r.returned_count = 2;
  r.returned_minor = 5000;
  // Only the exact lower-case kinds are recognised: the last entry, "Drop", prints as cash in, and
  // its 1500 is part of the 11500 cash-in total.
  r.cash_movements = {{"drop", "Bank deposit at noon", 500000},
                      {"payout", std::nullopt, 2000},
                      {"cash_in", "float top-up", 10000},
                      {"Drop", "caf\xC3\xA9 supplies for the week", 1500}};
  r.opening_float_minor = 100000;
  r.payouts_total_minor = 2000;
  r.drops_total_minor = 500000;
  r.cash_in_total_minor = 11500;
  r.expected_cash_minor = 859500;
  r.counted_cash_minor = 859350;
  r.variance_minor = -150;
  r.variance_reason = "  short_change_given ";
  return r;
}

// Not a plausible shift: each amount sits at a 64-bit limit and the totals do not add up. Only the
// formatting of each figure is under test.
ShiftReport edge_report() {
  ShiftReport r = minimal_report("Z");
  r.currency = "USD";
  r.sales_count = kMin;
  r.by_tender = {{"Cash", kMax, kMin}};
  r.gross_minor = kMax;
  r.returned_count = kMax;
  r.returned_minor = kMin;
  r.opening_float_minor = kMin;
  r.payouts_total_minor = kMin;  // printed negated: one past the 64-bit range
  r.drops_total_minor = kMax;
  r.cash_in_total_minor = kMin;
  r.expected_cash_minor = kMax;
  r.counted_cash_minor = kMin;
  r.variance_minor = kMax;
  return r;
}

// The total is set by hand and is not the sum of the lines, which would be -1.
Receipt edge_receipt() {
  Receipt r = sugar_receipt();
  r.currency = "USD";
  r.lines = {{"Most", 1, std::nullopt, kMax}, {"Least", 1, std::nullopt, kMin}};
  r.total_minor = kMax;
  r.rounding_minor = kMax;  // paid in cash: 2^64 - 2 minor units
  return r;
}

// One row of the golden table. The name is also the stem of the golden files, so it must be
// unique, and renaming it means renaming the files. The paper must match the one used inside
// build, because it sets the decoder's columns. Despite its name, may_kick is an exact
// expectation: the drawer pulse must be present when true and absent when false.
struct Document {
  const char* name;
  std::function<Bytes()> build;
  Paper paper;
  bool may_kick;
};

// Builds every document, checks the frame that all of them share, then compares both the bytes and
// the decoded text with golden files. The lambdas capture the locals by reference, which holds
// because they run inside this same test.
TEST(Documents, GoldenDocuments) {
  const RasterImage logo = small_logo();
  Receipt paused = sugar_receipt();
  // The number is blank rather than absent. The copy below differs only in the capital P of its
  // status, which matters because the status is compared exactly.
  paused.fiscal = Fiscal{"  ", "1234", "paused", "qr text"};
  Receipt capital_paused = paused;
  capital_paused.fiscal->status = "Paused";
  Receipt no_lines = sugar_receipt();
  no_lines.lines.clear();
  no_lines.total_minor = 0;
  const Template shop{"Duka la Mama\nKampala Road", "Asante sana!\nKaribu tena"};
  Docket cafe = bar_docket();
  cafe.station = " caf\xC3\xA9 ";
  Docket strasse = bar_docket();
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the "e" would be read as part of the escape.
  strasse.station =
      "stra\xC3\x9F"
      "e";
  strasse.table_name = std::nullopt;
  strasse.cashier = "  ";
  Docket empty = bar_docket();
  empty.lines.clear();

  // Builders run later, one by one in the loop, so a failure is reported under the name of its own
  // document.
  const Document documents[] = {
      {"receipt-58-minimal",
       [&] { return receipt_escpos(sugar_receipt(), {}, nullptr, Paper::mm58, false); },
       Paper::mm58, false},
      {"receipt-80-full",
       [&] { return receipt_escpos(full_receipt(), shop, &logo, Paper::mm80, true); }, Paper::mm80,
       true},
      {"receipt-58-full",
       [&] { return receipt_escpos(full_receipt(), shop, &logo, Paper::mm58, false); }, Paper::mm58,
       false},
      {"receipt-58-paused", [&] { return receipt_escpos(paused, {}, nullptr, Paper::mm58, false); },
       Paper::mm58, false},
      {"receipt-58-capital-paused",
       [&] { return receipt_escpos(capital_paused, {}, nullptr, Paper::mm58, false); }, Paper::mm58,
       false},
      {"receipt-58-no-lines",
       [&] { return receipt_escpos(no_lines, {}, nullptr, Paper::mm58, false); }, Paper::mm58,
       false},
      {"receipt-80-64-bit-edges",
       [&] { return receipt_escpos(edge_receipt(), {}, nullptr, Paper::mm80, false); }, Paper::mm80,
       false},
      {"test-page-58",
       [] { return test_page_escpos(Paper::mm58, "Front till", "31 Jan 2024 12:00", false); },
       Paper::mm58, false},
      {"test-page-58-kick",
       [] { return test_page_escpos(Paper::mm58, "Front till", "31 Jan 2024 12:00", true); },
       Paper::mm58, true},
      {"test-page-80", [] { return test_page_escpos(Paper::mm80, "", "31 Jan 2024 12:00", false); },
       Paper::mm80, false},
      {"test-page-80-kick",
       [] {
         // The dash in the name is not ASCII, and the decoder refuses bytes above ASCII, so this
         // page passes only if the builder replaces it.
         return test_page_escpos(
             Paper::mm80, "Kitchen printer by the back door \xE2\x80\x94 upstairs", "t", true);
       },
       Paper::mm80, true},
      {"docket-58-bar", [] { return docket_escpos(bar_docket(), Paper::mm58); }, Paper::mm58,
       false},
      {"docket-80-cafe", [&] { return docket_escpos(cafe, Paper::mm80); }, Paper::mm80, false},
      {"docket-58-strasse", [&] { return docket_escpos(strasse, Paper::mm58); }, Paper::mm58,
       false},
      {"docket-58-modifiers", [] { return docket_escpos(modifiers_docket(), Paper::mm58); },
       Paper::mm58, false},
      {"docket-80-no-lines", [&] { return docket_escpos(empty, Paper::mm80); }, Paper::mm80, false},
      {"report-58-x-full", [] { return shift_report_escpos(full_report("x"), Paper::mm58); },
       Paper::mm58, false},
      {"report-80-z-full", [] { return shift_report_escpos(full_report("z"), Paper::mm80); },
       Paper::mm80, false},
      {"report-58-x-minimal", [] { return shift_report_escpos(minimal_report(""), Paper::mm58); },
       Paper::mm58, false},
      {"report-58-z-minimal", [] { return shift_report_escpos(minimal_report("Z"), Paper::mm58); },
       Paper::mm58, false},
      {"report-80-64-bit-edges", [] { return shift_report_escpos(edge_report(), Paper::mm80); },
       Paper::mm80, false},
  };
  // An ASSERT in this loop ends the whole test, so the documents after the failing one are not
  // checked in that run.
  for (const Document& d : documents) {
    SCOPED_TRACE(d.name);
    const Bytes bytes = d.build();
    // Six bytes are the two of the opening command and the four of the cut; with fewer, the reads
    // below would leave the buffer.
    ASSERT_GE(bytes.size(), 6u);
    // ESC @ resets the printer, so a document does not inherit bold, size or alignment from the
    // one before it.
    EXPECT_EQ(bytes[0], 0x1B);
    EXPECT_EQ(bytes[1], 0x40);
    // GS V 66 0 feeds the paper to the cutter and cuts. It must come last, or whatever follows
    // would land on the next slip.
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0x1D, 0x56, 0x42, 0x00}));
    // ESC p is the drawer pulse. Comparing for equality catches a drawer that opens unasked as
    // well as one that stays shut.
    EXPECT_EQ(contains(bytes, "\x1B\x70"), d.may_kick);
    auto decoded = test::decode_escpos(bytes, paper_columns(d.paper));
    ASSERT_TRUE(decoded) << decoded.error();
    // The hex file pins the exact bytes, while the text file lets a person read in a diff what
    // changed on paper.
    test::expect_golden_file(kGolden / (std::string(d.name) + ".hex"), test::hex_lines(bytes));
    test::expect_golden_file(kGolden / (std::string(d.name) + ".txt"), decoded->transcript);
  }
}

// Spells the bytes out in code, so unlike the golden files this expectation cannot be rewritten by
// an update run.
TEST(Documents, MinimalReceiptIsTheDocumentedBytes) {
  const Bytes bytes = receipt_escpos(sugar_receipt(), {}, nullptr, Paper::mm58, false);
  const std::string rule(32, '-');
  // Pieces that contain a zero byte need their explicit length, since a plain literal would stop
  // at the zero. The gaps fill 32 columns: "2x Sugar" 8 + 19 + 5 for "3,000", and "TOTAL UGX" 9 +
  // 18 + 5.
  const std::string expected =
      std::string("\x1B\x40\x1B\x61\x01\x1B\x45\x01\x1D\x21\x11", 11) + "QZT RECEIPT\n" +
      std::string("\x1D\x21\x00\x1B\x45\x00", 6) + "#P-0001 - 2024-01-31 12:00\n" + "Walk-in\n" +
      std::string("\x1B\x61\x00", 3) + rule + "\n" + "2x Sugar" + std::string(19, ' ') + "3,000\n" +
      rule + "\n" + "\x1B\x45\x01" + "TOTAL UGX" + std::string(18, ' ') + "3,000\n" +
      std::string("\x1B\x45\x00\x1B\x61\x01", 6) + "Thank you!\n\n\n" +
      std::string("\x1D\x56\x42\x00", 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// The transcript row of a two-column line that fills the columns.
std::string row(std::string_view left, std::string_view right, std::size_t columns = 32) {
  const std::string c = std::to_string(columns);
  // Both texts together must not be longer than the columns, or the unsigned subtraction wraps.
  // Lengths are in bytes, so pass the folded ASCII form. Example: "VARIANCE" and "-1.50" leave 32
  // - 8 - 5 = 19 spaces, and the row ends in "32/32".
  return "TEXT \"" + std::string(left) + std::string(columns - left.size() - right.size(), ' ') +
         std::string(right) + "\" " + c + "/" + c + "\n";
}

// The rows of a transcript between two rows (exclusive), or from a row to the end.
std::string rows_after(const std::string& transcript, std::string_view from) {
  // Cuts after the first match. A missing row yields a text naming it instead of an empty string,
  // so the comparison fails with a readable reason.
  auto at = transcript.find(from);
  return at == std::string::npos ? "<" + std::string(from) + " missing>"
                                 : transcript.substr(at + from.size());
}

TEST(Documents, ReceiptTextsAndBlocks) {
  // Builds and decodes with the same paper and never passes a logo.
  auto receipt_rows = [](const Receipt& r, const Template& t, Paper paper, bool kick) {
    return transcript(receipt_escpos(r, t, nullptr, paper, kick), paper);
  };
  // Double-size letters halve the columns. On 58 mm there are 16, and "Twenty characters" needs
  // 17, so the break falls after the first word; on 80 mm there are 24 and all 20 characters fit.
  const std::string twenty = "Twenty characters ok";
  // The header wraps at the double-size count; a blank header, footer or customer is the default.
  EXPECT_NE(receipt_rows(sugar_receipt(), {twenty, std::nullopt}, Paper::mm58, false)
                .find("TEXT \"Twenty\" 6/16\nTEXT \"characters ok\" 13/16\n"),
            std::string::npos);
  EXPECT_NE(receipt_rows(sugar_receipt(), {twenty, std::nullopt}, Paper::mm80, false)
                .find("TEXT \"Twenty characters ok\" 20/24\n"),
            std::string::npos);
  Receipt blank = sugar_receipt();
  blank.customer_name = " \t ";
  const std::string blanks = receipt_rows(blank, {"   ", "\n "}, Paper::mm58, false);
  EXPECT_NE(blanks.find("TEXT \"QZT RECEIPT\" 11/16\n"), std::string::npos);
  EXPECT_NE(blanks.find("TEXT \"Walk-in\" 7/32\n"), std::string::npos);
  EXPECT_NE(blanks.find("TEXT \"Thank you!\" 10/32\n"), std::string::npos);

  // Quantities and labels; amounts in two-decimal currencies.
  Receipt kes = sugar_receipt();
  // KES shows two decimals where UGX shows none, so 150 becomes "1.50" and single minor units need
  // zero padding: 5 becomes "0.05".
  kes.currency = "KES";
  // The third line shows that a quantity label replaces the number altogether ("1.5 kg", not
  // "9x"); the fourth that a blank label counts as none and gives "1x".
  kes.lines = {{"Sugar", 3, std::nullopt, 150},
               {"Sugar", 0.25, std::nullopt, 5},
               {"Sugar", 9, "1.5 kg", 120000},
               {"Sugar", 1, "  ", 1}};
  kes.total_minor = 120156;
  const std::string lines = receipt_rows(kes, {}, Paper::mm58, false);
  // The four rows are searched as one text, so their order and the absence of anything between
  // them are checked too.
  EXPECT_NE(lines.find("TEXT \"3x Sugar                    1.50\" 32/32\n"
                       "TEXT \"0.25x Sugar                 0.05\" 32/32\n"
                       "TEXT \"1.5 kg Sugar            1,200.00\" 32/32\n"
                       "TEXT \"1x Sugar                    0.01\" 32/32\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("TEXT \"TOTAL KES               1,201.56\" 32/32\n"), std::string::npos);

  // Rounding: a plus sign for a positive one, both lines only when it is not 0.
  Receipt up = sugar_receipt();
  // The total of 3000 plus 50 gives the 3,050 paid. The total itself stays as it was, and the
  // rounding row is printed outside bold.
  up.rounding_minor = 50;
  EXPECT_NE(receipt_rows(up, {}, Paper::mm58, false)
                .find("BOLD OFF\nTEXT \"Cash rounding                +50\" 32/32\nBOLD ON\n"
                      "TEXT \"PAID IN CASH               3,050\" 32/32\nBOLD OFF\n"),
            std::string::npos);
  EXPECT_EQ(receipt_rows(sugar_receipt(), {}, Paper::mm58, false).find("rounding"),
            std::string::npos);

  // Fiscal blocks: no fiscal, a number without QR text, the two notes.
  const std::string no_fiscal = receipt_rows(sugar_receipt(), {}, Paper::mm58, false);
  // The first "BOLD OFF" directly followed by "ALIGN C" comes after the total; the one in the
  // header is followed by text. The footer must therefore stand right below the total.
  EXPECT_EQ(rows_after(no_fiscal, "BOLD OFF\nALIGN C\n"),
            "TEXT \"Thank you!\" 10/32\nFEED\nFEED\nCUT\n");
  Receipt number_only = sugar_receipt();
  // A QR text of spaces counts as none, so the number and the URA line are printed without a
  // symbol.
  number_only.fiscal = Fiscal{"FDN1", std::nullopt, std::nullopt, "  "};
  const Bytes number_bytes = receipt_escpos(number_only, {}, nullptr, Paper::mm58, false);
  // GS ( k starts each QR command, so its absence means that no part of a symbol was sent.
  EXPECT_FALSE(contains(number_bytes, "\x1D\x28\x6B"));
  EXPECT_NE(transcript(number_bytes, Paper::mm58)
                .find("ALIGN L\nTEXT \"" + std::string(32, '-') +
                      "\" 32/32\nTEXT \"FDN:  FDN1\" 10/32\nALIGN C\n"
                      "TEXT \"Fiscalised by URA EFRIS\" 23/32\n"),
            std::string::npos);
  for (auto [status, note] :
       {std::pair<std::optional<std::string>, const char*>{"paused", "URA filing is paused"},
        {"Paused", "Not yet fiscalised with URA"},
        {" paused", "Not yet fiscalised with URA"},
        {std::nullopt, "Not yet fiscalised with URA"}}) {
    Receipt r = sugar_receipt();
    // Without a number, neither the code nor the QR text may be printed, whatever the status. The
    // note depends on the status being exactly "paused": a capital letter or a leading space gives
    // the other note.
    r.fiscal = Fiscal{std::nullopt, "code", status, "qr"};
    const Bytes bytes = receipt_escpos(r, {}, nullptr, Paper::mm58, false);
    EXPECT_FALSE(contains(bytes, "\x1D\x28\x6B"));
    EXPECT_FALSE(contains(bytes, "code"));
    EXPECT_NE(transcript(bytes, Paper::mm58).find(std::string("ALIGN C\nTEXT \"") + note),
              std::string::npos)
        << note;
  }

  // The drawer kick comes after the two feeds and before the cut.
  EXPECT_EQ(
      rows_after(receipt_rows(sugar_receipt(), {}, Paper::mm58, true), "Thank you!\" 10/32\n"),
      "FEED\nFEED\nKICK pin2\nKICK pin5\nCUT\n");
}

// Ruler digits are the last digits of the columns from first to last, both included: 9, 10, 11
// gives "901". A first column beyond the last gives an empty ruler.
TEST(Documents, TestPageRulerAndFitLine) {
  EXPECT_EQ(ruler_digits(1, 12), "123456789012");
  EXPECT_EQ(ruler_digits(9, 11), "901");
  EXPECT_EQ(ruler_digits(5, 5), "5");
  EXPECT_EQ(ruler_digits(6, 5), "");
  // At the largest unsigned value, 4294967295, a loop that counts up while not above the last
  // column would wrap to 0 and never end.
  EXPECT_EQ(
      ruler_digits(std::numeric_limits<unsigned>::max(), std::numeric_limits<unsigned>::max()),
      "5");
  const std::string narrow = transcript(test_page_escpos(Paper::mm58, "", "", false), Paper::mm58);
  // The fit line must fill the paper exactly: 25 characters of text, 5 spaces and "OK" make 32. On
  // the wide paper the gap grows to 21, which makes 48.
  EXPECT_NE(narrow.find("TEXT \"12345678901234567890123456789012\" 32/32\n"
                        "TEXT \"If this line fits exactly     OK\" 32/32\n"),
            std::string::npos);
  // With both the name and the time empty, two line feeds follow the title.
  EXPECT_NE(narrow.find("TEXT \"Printer test\" 12/32\nFEED\nFEED\n"), std::string::npos);
  EXPECT_NE(narrow.find("QR size=5 data=\"https://quorvel.example\"\nTEXT \"Quorvel\""),
            std::string::npos);
  const std::string wide = transcript(test_page_escpos(Paper::mm80, "", "", false), Paper::mm80);
  EXPECT_NE(
      wide.find("TEXT \"" + ruler_digits(1, 48) + "\" 48/48\nTEXT \"If this line fits exactly" +
                std::string(21, ' ') + "OK\" 48/48\n"),
      std::string::npos);
  EXPECT_NE(wide.find("TEXT \"QZT Desktop\" 11/24\n"), std::string::npos);
}

TEST(Documents, DocketTexts) {
  auto rows = [](const Docket& d, Paper paper) {
    return transcript(docket_escpos(d, paper), paper);
  };
  // Stations are trimmed, folded to ASCII and put in capitals. Folding may lengthen the text, as
  // one sharp s becomes "SS"; a letter without a replacement prints "?", and a blank station
  // prints "ORDER".
  const struct {
    std::string station;
    const char* printed;
  } stations[] = {{"bar", "BAR"},
                  {"   ", "ORDER"},
                  {"", "ORDER"},
                  {" caf\xC3\xA9 ", "CAFE"},
                  {"stra\xC3\x9F"
                   "e",
                   "STRASSE"},
                  {"\xEF\xAC\x81sh", "FISH"},
                  {"\xC3\xA6", "?"}};
  for (const auto& s : stations) {
    Docket d = bar_docket();
    d.station = s.station;
    // The closing quote is part of the search, so extra characters after the station name fail the
    // check.
    EXPECT_NE(rows(d, Paper::mm58).find(std::string("DOUBLE ON\nTEXT \"") + s.printed + "\""),
              std::string::npos)
        << s.station;
  }
  const std::string bar = rows(bar_docket(), Paper::mm58);
  EXPECT_NE(bar.find("TEXT \"Table 4\" 7/16\nDOUBLE OFF\nBOLD OFF\nTEXT \" 12:05 \" 7/32\n"
                     "TEXT \"Okello\" 6/32\n"),
            std::string::npos);
  // At double size there are 16 columns and "0.5x Passion juice" needs 18, so the name wraps. The
  // note returns to normal size and is trimmed before its marker is added.
  EXPECT_NE(bar.find("TEXT \"0.5x Passion\" 12/16\nTEXT \"juice\" 5/16\nDOUBLE OFF\nBOLD OFF\n"
                     "TEXT \"   > no ice\" 11/32\n"),
            std::string::npos);
  // A note of spaces prints nothing; an empty modifier prints its marker.
  EXPECT_NE(bar.find("TEXT \"1x Soda\" 7/16\nDOUBLE OFF\nBOLD OFF\nTEXT \"" + std::string(32, '-')),
            std::string::npos);
  const std::string mods = rows(modifiers_docket(), Paper::mm58);
  // With its indent the long modifier needs 34 columns for "cut into", so it wraps. A wrapped text
  // loses the indent on its first row and gets none on the next, while texts that fit keep their
  // three spaces.
  EXPECT_NE(mods.find("TEXT \"   > \" 5/32\nTEXT \"> well done and please cut into\" 31/32\n"
                      "TEXT \"four pieces for the children\" 28/32\nTEXT \"   > chips\" 10/32\n"
                      "TEXT \"   > allergy: groundnuts\" 24/32\n"),
            std::string::npos)
      << mods;
  Docket none = bar_docket();
  none.lines.clear();
  // With no lines the two rules stand directly against each other.
  EXPECT_NE(rows(none, Paper::mm58)
                .find("TEXT \"" + std::string(32, '-') + "\" 32/32\nTEXT \"" +
                      std::string(32, '-') + "\" 32/32\nFEED\nFEED\nCUT\n"),
            std::string::npos);
}

TEST(Documents, ShiftReportRules) {
  auto rows = [](const ShiftReport& r, Paper paper) {
    return transcript(shift_report_escpos(r, paper), paper);
  };
  // Only a lone "z" in either case closes the shift.
  for (const char* kind : {"z", "Z"}) {
    const std::string z = rows(minimal_report(kind), Paper::mm58);
    EXPECT_NE(z.find("TEXT \"Z REPORT\" 8/16\n"), std::string::npos);
    EXPECT_EQ(z.find("Shift open"), std::string::npos);
    EXPECT_NE(z.find("TEXT \"End of shift\""), std::string::npos);
  }
  // Anything else is an X report, even " z", because the kind is not trimmed. An unknown kind thus
  // never prints as the end of a shift.
  for (const char* kind : {"", "x", "X", "zz", "Z report", " z"}) {
    const std::string x = rows(minimal_report(kind), Paper::mm58);
    EXPECT_NE(x.find("TEXT \"X REPORT\" 8/16\n"), std::string::npos) << kind;
    EXPECT_NE(x.find("TEXT \"Shift open - nothing closed yet\""), std::string::npos) << kind;
    EXPECT_NE(x.find("TEXT \"Continues\""), std::string::npos) << kind;
  }
  // No names: two empty lines before the time; three separators without movements.
  const std::string minimal = rows(minimal_report("x"), Paper::mm58);
  EXPECT_NE(minimal.find("BOLD OFF\nFEED\nFEED\nTEXT \"31 Jan 2024 18:00\""), std::string::npos);
  std::size_t rules = 0;
  // The search moves on by one character after each match, which counts a 32-dash rule once; a
  // longer run of dashes would be counted more than once.
  for (std::size_t at = 0; (at = minimal.find(std::string(32, '-'), at)) != std::string::npos; ++at)
    ++rules;
  EXPECT_EQ(rules, 3u);

  const std::string full = rows(full_report("x"), Paper::mm58);
  for (const std::string& expected : {
           std::string("TEXT \"Closed  31 Jan 2024 18:00\" 25/32\n"),
           row("  Cash x30", "12,500.00"),
           row("Returned x2", "50.00"),
           row("  Banked: Bank deposit", "5,000.00"),  // the reason cut to 14 letters
           row("  Paid out: ", "20.00"),
           row("  Cash in: float top-up", "100.00"),
           row("  Cash in: cafe supplies ", "15.00"),  // "Drop" is not "drop"
           row("Less paid out", "-20.00"),
           row("Less banked", "-5,000.00"),
           row("Plus cash in", "115.00"),
           "BOLD ON\n" + row("VARIANCE", "-1.50") + "BOLD OFF\n",
           std::string("TEXT \"Reason: short change given\" 26/32\n"),
       }) {
    EXPECT_NE(full.find(expected), std::string::npos) << expected << full;
  }

  // The count decides the count lines; a zero or absent variance is the character 0.
  ShiftReport uncounted = full_report("x");
  // Variance and reason are still set here, so this shows that the missing count alone suppresses
  // all three lines.
  uncounted.counted_cash_minor.reset();
  const std::string no_count = rows(uncounted, Paper::mm58);
  for (const char* absent : {"Counted", "VARIANCE", "Reason"}) {
    EXPECT_EQ(no_count.find(absent), std::string::npos) << absent;
  }
  for (std::optional<int64_t> zero : {std::optional<int64_t>{0}, std::optional<int64_t>{}}) {
    ShiftReport r = full_report("x");
    // Both cases print a bare "0", not "0.00", although KES has two decimals. The blank reason set
    // below prints no line.
    r.variance_minor = zero;
    r.variance_reason = "   ";
    const std::string text = rows(r, Paper::mm58);
    EXPECT_NE(text.find("TEXT \"VARIANCE" + std::string(23, ' ') + "0\" 32/32\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Reason"), std::string::npos);
  }
  // The reason is cut by code points before folding: a 14th letter é stays whole.
  ShiftReport accented = minimal_report("x");
  // "Payment: André" is 14 code points but 15 bytes, so a cut after 14 bytes would split the last
  // letter. The unknown kind "in" is labelled as cash in.
  accented.cash_movements = {{"in", "Payment: Andr\xC3\xA9 & co", 100}};
  EXPECT_NE(rows(accented, Paper::mm58).find(row("  Cash in: Payment: Andre", "100")),
            std::string::npos);

  ShiftReport over = full_report("x");
  over.variance_minor = 150;
  EXPECT_NE(rows(over, Paper::mm58).find("VARIANCE                   +1.50\""), std::string::npos);

  // Returns only for a positive count; totals of 0 print no line; a negative payout no minus.
  ShiftReport quiet = full_report("x");
  // A negative payout total is printed negated, so -2000 gives "20.00" without a minus. The blank
  // closing time drops its line.
  quiet.returned_count = -1;
  quiet.payouts_total_minor = -2000;
  quiet.drops_total_minor = 0;
  quiet.cash_in_total_minor = 0;
  quiet.closed_at = "   ";
  const std::string q = rows(quiet, Paper::mm58);
  EXPECT_EQ(q.find("Returned"), std::string::npos);
  EXPECT_EQ(q.find("Less banked"), std::string::npos);
  EXPECT_EQ(q.find("Plus cash in"), std::string::npos);
  EXPECT_EQ(q.find("Closed"), std::string::npos);
  EXPECT_NE(q.find(row("Less paid out", "20.00")), std::string::npos);
  // The total alone brings up its line, even though this report lists no cash movements.
  ShiftReport ugx = minimal_report("x");
  ugx.payouts_total_minor = 2000;
  EXPECT_NE(rows(ugx, Paper::mm58).find(row("Less paid out", "-2,000")), std::string::npos);
}

// Neither the negated smallest value nor twice the largest fits a signed 64-bit integer, and a
// double could not hold these digits exactly. The full digits are therefore compared, not just the
// sign or the length.
TEST(Documents, AmountsAtThe64BitEdgesAreExact) {
  const std::string receipt =
      transcript(receipt_escpos(edge_receipt(), {}, nullptr, Paper::mm80, false), Paper::mm80);
  for (const std::string& expected : {
           row("1x Least", "-92,233,720,368,547,758.08", 48),
           row("Cash rounding", "+92,233,720,368,547,758.07", 48),
           row("PAID IN CASH", "184,467,440,737,095,516.14", 48),  // 2^64 - 2
       }) {
    EXPECT_NE(receipt.find(expected), std::string::npos) << expected << receipt;
  }
  const std::string report =
      transcript(shift_report_escpos(edge_report(), Paper::mm80), Paper::mm80);
  for (const std::string& expected : {
           // Sales is a count, not an amount, so it is printed without grouping or decimals.
           row("SALES", "-9223372036854775808", 48),
           row("Opening float", "-92,233,720,368,547,758.08", 48),
           row("Less paid out", "92,233,720,368,547,758.08", 48),  // minus -2^63
           row("Less banked", "-92,233,720,368,547,758.07", 48),
           row("VARIANCE", "+92,233,720,368,547,758.07", 48),
       }) {
    EXPECT_NE(report.find(expected), std::string::npos) << expected << report;
  }
}

// The other tests rely on the decoder to reject stray bytes, so its strictness is tested by
// itself. The last part checks that a logo comes through with its dots unchanged.
TEST(EscPosDecoder, RefusesWhatTheBuilderNeverSends) {
  const struct {
    const char* what;
    Bytes bytes;
    // Holds the transcript for accepted input and the error text otherwise. The offset is where
    // the refused command begins: in the QR case, model, size and level take 9 + 8 + 8 bytes, so
    // the print command is at 25.
    const char* outcome;
  } cases[] = {
      {"text and commands",
       {0x1B, 0x40, 'h', 'i', 0x0A, 0x0A, 0x1B, 0x61, 0x01, 'x', 0x1D, 0x56, 0x42, 0x00},
       "INIT\nTEXT \"hi\" 2/32\nFEED\nALIGN C\nTEXT \"x\" 1/32 (no line feed)\nCUT\n"},
      {"a byte above ASCII", {'a', 0xC3, 0xA9, 0x0A}, "offset 1: not a command of ours (c3 a9 0a)"},
      {"a carriage return", {'a', 0x0D, 0x0A}, "offset 1: not a command of ours (0d 0a)"},
      {"ESC a 2", {0x1B, 0x61, 0x02}, "offset 0: not a command of ours (1b 61 02)"},
      {"GS ! 1", {0x1D, 0x21, 0x01}, "offset 0: not a command of ours (1d 21 01)"},
      {"a code page", {0x1B, 0x74, 0x02}, "offset 0: not a command of ours (1b 74 02)"},
      {"another pulse",
       {0x1B, 0x70, 0x00, 0x32, 0xFA},
       "offset 0: not a command of ours (1b 70 00 32 fa)"},
      {"a full cut", {0x1D, 0x56, 0x00}, "offset 0: not a command of ours (1d 56 00)"},
      {"a raster cut short",
       {0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFF},
       "offset 0: raster shorter than its size (1d 76 30 00 01 00 02 00)"},
      {"a raster at double scale",
       {0x1D, 0x76, 0x30, 0x03, 0x01, 0x00, 0x01, 0x00, 0xFF},
       "offset 0: not a command of ours (1d 76 30 03 01 00 01 00)"},
      {"QR printed without data",
       {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00, 0x1D, 0x28,
        0x6B, 0x03, 0x00, 0x31, 0x43, 0x05, 0x1D, 0x28, 0x6B, 0x03, 0x00,
        0x31, 0x45, 0x31, 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30},
       "offset 25: QR printed before its model, size, level and data were sent (1d 28 6b 03 00 31 "
       "51 30)"},
      {"QR size 17",
       {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x11},
       "offset 0: QR module size outside 1..16 (1d 28 6b 03 00 31 43 11)"},
      {"QR data longer than sent",
       {0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30, 'a'},
       "offset 0: QR data shorter than its length (1d 28 6b 06 00 31 50 30)"},
  };
  for (const auto& c : cases) {
    auto decoded = test::decode_escpos(c.bytes, 32);
    EXPECT_EQ(decoded ? decoded->transcript : decoded.error(), c.outcome) << c.what;
  }
  // The temporary logo lives until the end of this statement, which covers the call that reads it
  // through the pointer.
  const Bytes logo_receipt =
      receipt_escpos(sugar_receipt(), {}, &(const RasterImage&)small_logo(), Paper::mm58, false);
  auto decoded = test::decode_escpos(logo_receipt, 32);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->rasters.size(), 1u);
  // The raster comes back as a binary PBM image: 8 bytes of header, then the 8 logo bytes in the
  // same order.
  EXPECT_EQ(decoded->rasters[0], std::string("P4\n16 4\n\xFF\xFF\x80\x01\x80\x01\xFF\xFF", 16));
  // The 28 characters reach just into the row after the raster, which shows that the logo comes
  // right after the first centring and that an alignment command follows it.
  EXPECT_EQ(decoded->transcript.substr(0, 28), "INIT\nALIGN C\nRASTER 16x4\nALI");
}

}  // namespace
}  // namespace qzt
