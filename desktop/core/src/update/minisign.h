// Minisign signatures, checked with libsodium (Ed25519, BLAKE2b-512): the
// public key as the configuration holds it, the ".minisig" text, and the
// check of a package against both.
//
// The public-key file has two lines: an untrusted comment and the base64 of
// "Ed", the 8-byte key id and the 32-byte key. The configuration holds the
// base64 of that whole file (152 characters for the usual comment).
//
// A ".minisig" text has four lines: an untrusted comment; the base64 of the
// algorithm ("Ed": the signature covers the package's bytes, the legacy form;
// "ED": it covers their BLAKE2b-512 hash, the pre-hashed form), the key id
// and the 64-byte signature; "trusted comment: " and its text; and the base64
// of the signature over the first signature followed by that text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qzt::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

struct SignatureError {
  enum class Kind {
    Malformed,  // not a minisign text, or cut short
    UnknownAlgorithm,
    OtherKey,        // signed with a key of another id
    Mismatch,        // the signature does not fit the bytes
    CommentAltered,  // the trusted comment's signature does not fit
  };
  Kind kind = Kind::Malformed;
  std::string message;
};

// The configuration's key: base64 of the two-line public-key file.
std::expected<PublicKey, std::string> parse_public_key(std::string_view config_value);

std::expected<Signature, SignatureError> parse_signature(std::string_view minisig_text);

// Checks the key id, the signature over the bytes (or their hash) and the
// signature over the trusted comment.
std::expected<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                           std::string_view bytes);

}  // namespace qzt::update
