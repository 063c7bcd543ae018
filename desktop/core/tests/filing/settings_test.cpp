// The filing settings record: what reads, what does not, and the one
// written form.
#include "filing/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qzt {
namespace {

// Checks reading and writing of the settings record as JSON. Expected values are built by this
// helper, which applies a small change to default settings, so a row names only the fields that
// differ. Reading yields no value for text it refuses, and the last test ties both directions
// together by reading back what was written.
FilingSettings with(auto change) {
  FilingSettings settings;
  change(settings);
  return settings;
}

TEST(FilingSettingsRecord, ReadingTable) {
  struct Case {
    std::string text;
    std::optional<FilingSettings> expected;  // none: unreadable
  };
  const FilingSettings defaults;
  // A missing field keeps its default and an unknown one is ignored, whatever it holds. A wrong
  // type refuses the whole record, and so does a field given twice, a byte order mark or text
  // after the value. Null is accepted for root_dir only, not for a flag or the folder map.
  const Case cases[] = {
      {"{}", defaults},
      {" \n{} \t", defaults},
      {R"({"auto_save":false})", with([](auto& s) { s.auto_save = false; })},
      {R"({"auto_save":null})", std::nullopt},
      {R"({"auto_save":0})", std::nullopt},
      {R"({"auto_save":false,"auto_save":true})", std::nullopt},
      {R"({"root_dir":null,"custom_folders":{}})", defaults},
      {R"({"root_dir":""})", with([](auto& s) { s.root_dir = ""; })},
      {R"({"root_dir":7})", std::nullopt},
      {R"({"old_key":[1,{"x":2}],"save_prints":false})",
       with([](auto& s) { s.save_prints = false; })},
      {R"({"custom_folders":{"Receipts":"Mine","receipts":"Till"}})", with([](auto& s) {
         // Folder keys that differ only in case are separate entries.
         s.custom_folders = {{"Receipts", "Mine"}, {"receipts", "Till"}};
       })},
      {R"({"custom_folders":{"tax":"A","tax":"B"}})", with([](auto& s) {
         // Unlike a repeated field of the record, a repeated key inside the folder map is
         // accepted.
         s.custom_folders = {{"tax", "B"}};
       })},  // the later value wins
      {R"({"custom_folders":null})", std::nullopt},
      {R"({"custom_folders":{"tax":null}})", std::nullopt},
      {R"({"custom_folders":{"tax":1}})", std::nullopt},
      {R"({"custom_folders":["tax"]})", std::nullopt},
      {R"(["/srv/filing",false,false])", with([](auto& s) {
         // An array is read by position in the declared order, and fields past its end keep their
         // defaults. Reordering the fields would change what such text means.
         s.root_dir = "/srv/filing";
         s.auto_save = false;
         s.group_by_business = false;
       })},
      {R"([])", defaults},
      {R"([null,true,true,true,true,true,true,true,false,{"tax":"T"}])", with([](auto& s) {
         // The false is the ninth element, which is auto_print_dialog, and the map is the tenth
         // and last field. The next row has eleven elements and is refused.
         s.auto_print_dialog = false;
         s.custom_folders = {{"tax", "T"}};
       })},
      {R"([null,true,true,true,true,true,true,true,true,{},true])", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"null", std::nullopt},
      {"7", std::nullopt},
      {R"("{}")", std::nullopt},
      {"{} x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_filing_settings(c.text), c.expected) << c.text;
}

TEST(FilingSettingsRecord, WrittenCompactInDeclaredOrderWithFoldersByByte) {
  EXPECT_EQ(filing_settings_text(FilingSettings{}),
            R"({"root_dir":null,"auto_save":true,"group_by_business":true,"group_by_month":true,)"
            R"("save_till_receipts":true,"save_shift_reports":true,"save_prints":true,)"
            R"("save_downloads":true,"auto_print_dialog":true,"custom_folders":{}})");
  FilingSettings settings;
  settings.root_dir = "/home/\u00E9l\u00E8ve/\"Filing\"";
  settings.save_downloads = false;
  // Given out of order on purpose. Written by byte value they come as "R" (0x52), "a" (0x61), "t"
  // (0x74) and the accented letter, whose first byte is 0xC3.
  settings.custom_folders = {
      {"tax", "Imp\u00F4ts"}, {"Receipts", "x"}, {"\u00E9", "y"}, {"a", "z"}};
  const std::string text = filing_settings_text(settings);
  EXPECT_EQ(text,
            "{\"root_dir\":\"/home/\u00E9l\u00E8ve/\\\"Filing\\\"\",\"auto_save\":true,"
            "\"group_by_business\":true,\"group_by_month\":true,\"save_till_receipts\":true,"
            "\"save_shift_reports\":true,\"save_prints\":true,\"save_downloads\":false,"
            "\"auto_print_dialog\":true,\"custom_folders\":{\"Receipts\":\"x\",\"a\":\"z\","
            "\"tax\":\"Imp\u00F4ts\",\"\u00E9\":\"y\"}}");
  EXPECT_EQ(parse_filing_settings(text), settings) << "reads back";
}

}  // namespace
}  // namespace qzt
