/*
 * Holds the reading of printer settings to exact results, for accepted and refused input alike.
 * The first test sends JSON text through `outcome`, which turns either result into one string, so
 * that a single table can cover the filled-in defaults, the written form and the error messages
 * with their positions. The second test hands values already parsed by nlohmann::json to
 * `json::read_value`, where no line or column exists for a message to give. It ends with the text
 * widths of the two papers.
 */
#include "print/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace qzt {
namespace {

// "ok " + the settings written back, or "error " + the reason.
std::string outcome(std::string_view text) {
  // Writing the settings back shows what the reader filled in: a network target given without a
  // port comes out with `"port":9100`.
  auto r = read_printer_settings(text);
  // Only the chosen arm is evaluated, so `*r` is not touched after a failed read.
  return r ? "ok " + json::write(*r) : "error " + r.error().message;
}

// All five fields at their defaults. An object and an array without entries both give this, and so
// does the unknown key `auto_print`, which is dropped and not written back.
constexpr char kEmpty[] =
    R"(ok {"target":null,"paper":"mm58","kick_drawer":false,"header":null,"footer":null})";

// Null is accepted for `target`, `header` and `footer`, but refused for `paper` and `kick_drawer`,
// which have to be left out to get their default. A repeated key is an error only where the key is
// known: a cups target has no port, so its two `port` keys are skipped. The array form may stop
// early and leave the rest at defaults, but a sixth element is refused.
TEST(PrinterSettings, StoredTextReadsByTheRules) {
  // The columns show when a fault is noticed. In `{"paper":null}` it is 13, the last letter of the
  // null. A repeated top-level key is reported where that key ends, column 23 for `paper`. Inside
  // a target, a bad tag, a missing field or a repeated key is reported at the closing brace, since
  // the tag may come last: `{"target":{"kind":"usb","path":"x"}}` gives 35, not 23 where "usb"
  // ends. A value of the wrong type is still reported at the value itself.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", kEmpty},
      {R"({"auto_print":true})", kEmpty},
      {R"({"target":null,"header":null,"footer":null})", kEmpty},
      {" {} \n\t", kEmpty},
      {R"({"target":{"kind":"network","host":"10.0.0.5"},"paper":"mm80","kick_drawer":true,)"
       R"("auto_print":false,"header":"Duka\nKampala","footer":"Asante"})",
       R"(ok {"target":{"kind":"network","host":"10.0.0.5","port":9100},"paper":"mm80",)"
       R"("kick_drawer":true,"header":"Duka\nKampala","footer":"Asante"})"},
      // The tag may stand anywhere; unknown keys of a target are skipped.
      {R"({"target":{"port":9101,"host":"p","note":[1,{"kind":"cups"}],"kind":"network"}})",
       R"(ok {"target":{"kind":"network","host":"p","port":9101},"paper":"mm58",)"
       R"("kick_drawer":false,"header":null,"footer":null})"},
      {R"({"target":{"kind":"device","path":"/dev/usb/lp0"}})",
       R"(ok {"target":{"kind":"device","path":"/dev/usb/lp0"},"paper":"mm58",)"
       R"("kick_drawer":false,"header":null,"footer":null})"},
      {R"({"target":{"queue":"Kitchen","kind":"cups"}})",
       R"(ok {"target":{"kind":"cups","queue":"Kitchen"},"paper":"mm58",)"
       R"("kick_drawer":false,"header":null,"footer":null})"},
      {R"({"target":{"kind":"network","host":""},"port":1})",
       R"(ok {"target":{"kind":"network","host":"","port":9100},"paper":"mm58",)"
       R"("kick_drawer":false,"header":null,"footer":null})"},
      // The other forms: the settings and the target as arrays, a paper as an object.
      {R"([["network","h",515],{"mm80":null},true,"H"])",
       R"(ok {"target":{"kind":"network","host":"h","port":515},"paper":"mm80",)"
       R"("kick_drawer":true,"header":"H","footer":null})"},
      {R"([["cups","Bar"]])", R"(ok {"target":{"kind":"cups","queue":"Bar"},"paper":"mm58",)"
                              R"("kick_drawer":false,"header":null,"footer":null})"},
      {"[]", kEmpty},
      // Unreadable.
      {R"({"paper":null})", "error invalid type: null, expected enum Paper at line 1 column 13"},
      {R"({"kick_drawer":null})",
       "error invalid type: null, expected a boolean at line 1 column 19"},
      {R"({"paper":"MM80"})",
       "error unknown variant, expected `mm58` or `mm80` at line 1 column 15"},
      {R"({"paper":80})",
       "error invalid type: integer `80`, expected enum Paper at line 1 column 11"},
      {R"({"paper":{"mm80":1}})",
       "error invalid type: integer `1`, expected null at line 1 column 18"},
      {R"({"paper":{"mm80":null,"mm58":null}})",
       "error invalid length 2, expected enum Paper as an object of one key at line 1 column 28"},
      {R"({"paper":{}})",
       "error invalid value: empty object, expected enum Paper at line 1 column 11"},
      {R"({"target":{"kind":"network","host":"h","port":70000}})",
       "error invalid value: integer `70000` out of range, expected an integer from 0 to 65535 "
       "at line 1 column 51"},
      {R"({"target":{"kind":"network","host":"h","port":-1}})",
       "error invalid value: integer `-1` out of range, expected an integer from 0 to 65535 at "
       "line 1 column 48"},
      {R"({"target":{"kind":"network","host":"h","port":9100.0}})",
       "error invalid type: floating point `9100.0`, expected an integer from 0 to 65535 at "
       "line 1 column 52"},
      {R"({"target":{"kind":"network","host":"h","port":null}})",
       "error invalid type: null, expected an integer from 0 to 65535 at line 1 column 51"},
      {R"({"target":{"kind":"usb","path":"x"}})",
       "error unknown variant, expected one of `network`, `device`, `cups` at line 1 column 35"},
      {R"({"target":{"kind":"Network","host":"h"}})",
       "error unknown variant, expected one of `network`, `device`, `cups` at line 1 column 39"},
      {R"({"target":{"host":"h"}})", "error missing field `kind` at line 1 column 22"},
      {R"({"target":{"kind":7,"host":"h"}})",
       "error invalid type: integer `7`, expected a variant of enum Target at line 1 column 31"},
      {R"({"target":{"kind":"network"}})", "error missing field `host` at line 1 column 28"},
      {R"({"target":{"kind":"network","host":5}})",
       "error invalid type: integer `5`, expected a string at line 1 column 36"},
      {R"({"target":{"kind":"cups","path":"q"}})",
       "error missing field `queue` at line 1 column 36"},
      {R"({"target":["usb","x"]})",
       "error unknown variant, expected one of `network`, `device`, `cups` at line 1 column 16"},
      {R"({"target":[]})", "error invalid length 0, expected enum Target at line 1 column 12"},
      {R"({"target":"network"})",
       "error invalid type: string, expected enum Target at line 1 column 19"},
      // A repeated key, at the top and inside the target, tag included.
      {R"({"paper":"mm58","paper":"mm58"})", "error duplicate field `paper` at line 1 column 23"},
      {R"({"target":null,"header":"a","header":"b"})",
       "error duplicate field `header` at line 1 column 36"},
      {R"({"target":{"kind":"network","host":"a","host":"b"}})",
       "error duplicate field `host` at line 1 column 50"},
      {R"({"target":{"kind":"network","host":"a","kind":"network"}})",
       "error duplicate field `kind` at line 1 column 56"},
      {R"({"target":{"kind":"cups","queue":"a","port":1,"port":2}})",
       "ok {\"target\":{\"kind\":\"cups\",\"queue\":\"a\"},\"paper\":\"mm58\","
       "\"kick_drawer\":false,\"header\":null,\"footer\":null}"},
      // Nothing but white space may follow.
      {"{} x", "error trailing characters at line 1 column 4"},
      {R"({"paper":"mm58"}})", "error trailing characters at line 1 column 17"},
      {R"([null,"mm58",false,null,null,null])",
       "error invalid length 6, expected struct PrinterSettings with 5 elements at line 1 "
       "column 34"},
      {"", "error EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, expected] : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the input text tells which row
    // failed.
    EXPECT_EQ(outcome(text), expected) << text;
  }
}

// The rules are those for text, but a message has no line and column. A number out of range is
// named by its field, `port`, and its value is not quoted.
TEST(PrinterSettings, ArgumentsReadAlikeWithoutPositions) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"host":"h","kind":"network"})", R"(ok {"kind":"network","host":"h","port":9100})"},
      {R"(["device","/dev/lp0"])", R"(ok {"kind":"device","path":"/dev/lp0"})"},
      {R"({"kind":"network","host":"h","port":70000})",
       "error invalid value: integer out of range, expected an integer from 0 to 65535 at "
       "`port`"},
      {R"({"kind":"serial","path":"x"})",
       "error unknown variant, expected one of `network`, `device`, `cups`"},
      {R"({"queue":"q"})", "error missing field `kind`"},
  };
  for (const auto& [text, expected] : cases) {
    // `parse` throws on malformed text, so each row must be valid JSON. It also keeps just one of
    // two equal keys, which is why repeated keys can be tested on text only.
    auto r = json::read_value<Target>(nlohmann::json::parse(text));
    // `outcome` can't serve here, as it takes text and reads whole settings, not a lone target.
    EXPECT_EQ(r ? "ok " + json::write(*r) : "error " + r.error().message, expected) << text;
  }
  auto paper = json::read_value<Paper>(nlohmann::json::parse(R"({"mm80":null})"));
  // ASSERT stops the test here on failure, before the next line dereferences the result.
  ASSERT_TRUE(paper);
  EXPECT_EQ(*paper, Paper::mm80);
  // Characters per line at normal size; double size halves them.
  EXPECT_EQ(paper_columns(Paper::mm58), 32);
  EXPECT_EQ(paper_columns(Paper::mm80), 48);
}

}  // namespace
}  // namespace qzt
