// Signatures made by the minisign program, checked by our own verifier: both
// forms, another key, damaged bytes, comment or signature, cut-short texts.
#include "update/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "text/base64.h"
#include "update/minisign_tool.h"

namespace qzt::update {
namespace {

using Kind = SignatureError::Kind;

// Each test gets two key pairs in separate folders, because sign() reuses fixed file names inside
// a key's own folder. Signatures come from key_; other_ only lends its public key, to show what a
// valid signature meets under the wrong key.
class MinisignTest : public testing::Test {
 protected:
  MinisignTest() : key_(tmp_.path() / "a"), other_(tmp_.path() / "b") {}

  // Chains key parsing, signature parsing and verify, and folds the errors of the last two into
  // one Kind, so a table row needn't say which step refuses. An empty result means the signature
  // was accepted.
  std::optional<Kind> check(const std::string& minisig, std::string_view bytes,
                            const test::MinisignKey& signer_key_for_config) {
    auto key = parse_public_key(signer_key_for_config.config_value());
    EXPECT_TRUE(key.has_value());
    auto sig = parse_signature(minisig);
    if (!sig) return sig.error().kind;
    auto verified = verify(*key, *sig, bytes);
    if (!verified) return verified.error().kind;
    return std::nullopt;
  }

  // Declared before the keys: their constructors take its path, and members are initialized in
  // order of declaration.
  test::TempDir tmp_;
  test::MinisignKey key_;
  test::MinisignKey other_;
};

// Replaces line `n` (0-based) of a four-line signature text.
std::string with_line(const std::string& text, size_t n, const std::string& line) {
  // A final line break adds no empty line: for "a\nb\n" start reaches 4, the size, after two lines
  // and the loop ends.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The text needs at least `n` line breaks. A last line without one still works, since substr stops
// at the end of the text.
std::string line_of(const std::string& text, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Flips one bit of the byte at `at` of the base64 payload of a line.
std::string flip_in_base64(const std::string& line, size_t at) {
  // The change is made on decoded bytes, so the line stays valid base64 of the same length and
  // isn't refused for its form alone.
  auto bytes = base64_decode(line);
  EXPECT_TRUE(bytes.has_value());
  (*bytes)[at] = static_cast<char>((*bytes)[at] ^ 0x01);
  return base64_encode(*bytes);
}

TEST_F(MinisignTest, ThePublicKeyInTheConfigurationsForm) {
  // 152 characters for a key id of 16 hex digits; minisign leaves out
  // leading zeros of the id in the comment, so it can be a little shorter.
  const std::string value = key_.config_value();
  // Base64 grows in steps of four characters: 109 to 111 bytes give 148, 112 to 114 give 152.
  EXPECT_GE(value.size(), 148u);
  EXPECT_LE(value.size(), 152u);
  EXPECT_TRUE(parse_public_key(value).has_value());
  // The key line alone, the file itself, damaged base64: refused.
  auto file = base64_decode(value);
  ASSERT_TRUE(file.has_value());
  // Cutting 8 characters removes two whole base64 groups, so the rest still decodes and has to be
  // refused for its content. The added "=" breaks the encoding itself.
  for (const std::string& bad :
       {*file, line_of(*file, 1), value.substr(0, value.size() - 8), value + "=", std::string()}) {
    EXPECT_FALSE(parse_public_key(bad).has_value()) << bad;
  }
}

TEST_F(MinisignTest, SignaturesOfBothFormsAndTheirFaults) {
  // The literal is split after \x7f because a hex escape would take the E of "ELF" as another
  // digit.
  const std::string package =
      "\x7f"
      "ELF the new program\n" +
      std::string(5000, '\xab');
  const std::string hashed = key_.sign(package);
  const std::string legacy = key_.sign(package, true);
  // Two base64 characters hold 12 bits: the "E" and the upper half of the next letter, 4 for "D"
  // (RU) or 6 for "d" (RW).
  ASSERT_TRUE(line_of(hashed, 1).starts_with("RU")) << "pre-hashed signatures begin \"ED\"";
  ASSERT_TRUE(line_of(legacy, 1).starts_with("RW")) << "legacy signatures begin \"Ed\"";
  std::string flipped_package = package;
  // Byte 100 lies past the 21-byte head, in the filler: 0xab becomes 0x8b.
  flipped_package[100] = static_cast<char>(flipped_package[100] ^ 0x20);

  struct Case {
    const char* name;
    std::string minisig;
    std::string bytes;
    bool other_key;
    std::optional<Kind> expected;
  };
  // The decoded signature line has 2 algorithm bytes, 8 of key id and 64 of signature, so byte 3
  // hits the id and byte 40 the signature. Its first 96 characters decode cleanly to 72 bytes, two
  // short of 74. The comment signature also covers the package signature, so expecting Mismatch
  // for byte 40 fixes which of the two is reported.
  const Case cases[] = {
      {"pre-hashed", hashed, package, false, std::nullopt},
      {"legacy", legacy, package, false, std::nullopt},
      {"CRLF line ends",
       [&] {
         std::string s;
         for (char c : hashed) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(),
       package, false, std::nullopt},
      {"a flipped byte in the package", hashed, flipped_package, false, Kind::Mismatch},
      {"a flipped byte, legacy", legacy, flipped_package, false, Kind::Mismatch},
      {"the package cut short", hashed, package.substr(0, package.size() - 1), false,
       Kind::Mismatch},
      {"another key", hashed, package, true, Kind::OtherKey},
      {"a flipped signature byte", with_line(hashed, 1, flip_in_base64(line_of(hashed, 1), 40)),
       package, false, Kind::Mismatch},
      {"another key id", with_line(hashed, 1, flip_in_base64(line_of(hashed, 1), 3)), package,
       false, Kind::OtherKey},
      {"an altered trusted comment",
       with_line(hashed, 2, "trusted comment: timestamp:1\tfile:package"), package, false,
       Kind::CommentAltered},
      {"a flipped comment signature", with_line(hashed, 3, flip_in_base64(line_of(hashed, 3), 5)),
       package, false, Kind::CommentAltered},
      {"an unknown algorithm",
       with_line(hashed, 1,
                 [&] {
                   auto raw = *base64_decode(line_of(hashed, 1));
                   // Only the second algorithm letter changes; the length stays right, so the
                   // answer is UnknownAlgorithm and not Malformed.
                   raw[1] = 'X';
                   return base64_encode(raw);
                 }()),
       package, false, Kind::UnknownAlgorithm},
      {"three lines", hashed.substr(0, hashed.rfind('\n', hashed.size() - 2) + 1), package, false,
       Kind::Malformed},
      {"cut in the signature line", hashed.substr(0, hashed.find('\n') + 30), package, false,
       Kind::Malformed},
      {"the signature line cut short", with_line(hashed, 1, line_of(hashed, 1).substr(0, 96)),
       package, false, Kind::Malformed},
      {"empty", "", package, false, Kind::Malformed},
      {"no untrusted comment", with_line(hashed, 0, "comment: x"), package, false, Kind::Malformed},
      {"no trusted comment", with_line(hashed, 2, "timestamp:0"), package, false, Kind::Malformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.minisig, c.bytes, c.other_key ? other_ : key_), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qzt::update
