/*
 * Decodes minisign keys and signatures into fixed-size arrays and checks a package against them.
 * The two parsers only establish the layout; a parsed Signature, its trusted comment included,
 * proves nothing until verify has accepted it. verify compares key ids, then checks the package
 * signature, then the comment signature, and the first failure decides the error kind.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "text/base64.h"

namespace qzt::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
// The trailing space belongs to the prefix, so it is cut off with it and is not part of the signed
// comment.
constexpr std::string_view kTrusted = "trusted comment: ";

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init answers 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) std::abort();  // no usable random source or CPU
  });
}

// The lines of a text, "\r\n" or "\n"; one final line break is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives a and b,
  // while "a\n\n" gives a and an empty line, which the line counts below then notice.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

SignatureError malformed(std::string message) {
  return {SignatureError::Kind::Malformed, std::move(message)};
}

// Reads N bytes without checking the length, so callers must have checked the size of the decoded
// data first.
template <size_t N>
void copy_to(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::copy_n(bytes.begin(), N, out.begin());
}

bool ed25519_ok(const std::array<unsigned char, 64>& sig, std::string_view message,
                const PublicKey& key) {
  return crypto_sign_verify_detached(sig.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view config_value) {
  constexpr char kBad[] = "the update public key in the configuration is not a minisign public key";
  auto file = base64_decode(config_value);
  if (!file) return std::unexpected(kBad);
  // The lines are views into the decoded file, so it has to stay alive until the key has been
  // copied out.
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(kBad);
  auto raw = base64_decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return std::unexpected(kBad);
  PublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, SignatureError> parse_signature(std::string_view minisig_text) {
  auto lines = lines_of(minisig_text);
  if (lines.size() != 4)
    return std::unexpected(malformed("it does not have the four lines of a minisign signature"));
  if (!lines[0].starts_with(kUntrusted)) {
    return std::unexpected(malformed("its first line is not an untrusted comment"));
  }
  auto raw = base64_decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return std::unexpected(malformed("its signature line is damaged"));
  if (!lines[2].starts_with(kTrusted)) {
    return std::unexpected(malformed("its third line is not a trusted comment"));
  }
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(malformed("the signature of its trusted comment is damaged"));
  }
  Signature out;
  // The algorithm is looked at after all four lines have passed, so a damaged text is reported as
  // Malformed even if its algorithm is unknown too.
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(SignatureError{SignatureError::Kind::UnknownAlgorithm,
                                          "it uses an algorithm other than Ed25519"});
  }
  copy_to(out.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(out.signature, std::string_view(*raw).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(out.global_signature, *global);
  return out;
}

std::expected<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                           std::string_view bytes) {
  init_sodium();
  // The id is just a label: a match proves nothing, but a difference gives a clearer error than a
  // failed signature would.
  if (signature.key_id != key.key_id) {
    return std::unexpected(
        SignatureError{SignatureError::Kind::OtherKey, "it was made with another key"});
  }
  bool fits = false;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    // The null key of length 0 selects the unkeyed hash, and the array's full size makes it 64
    // bytes long.
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    fits =
        ed25519_ok(signature.signature,
                   std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key);
  } else {
    fits = ed25519_ok(signature.signature, bytes, key);
  }
  if (!fits) {
    return std::unexpected(
        SignatureError{SignatureError::Kind::Mismatch, "it does not match the downloaded package"});
  }
  // The signed message is the 64 raw signature bytes followed by the comment. This ties the
  // comment to this one signature, so a comment taken from another release's signature fails here.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_ok(signature.global_signature, signed_comment, key)) {
    return std::unexpected(SignatureError{SignatureError::Kind::CommentAltered,
                                          "its trusted comment does not match its signature"});
  }
  return {};
}

}  // namespace qzt::update
