// Release versions in the semantic-versioning form MAJOR.MINOR.PATCH with an
// optional pre-release ("-rc.1") and build part ("+abc"), compared by its
// precedence rules: numbers numerically, a pre-release before its release,
// the build part ignored.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzt::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers
};

// None unless the text is exactly such a version (no leading "v", no
// leading zeros in a number).
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace qzt::update
