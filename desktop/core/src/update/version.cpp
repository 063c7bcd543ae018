/*
 * Parses semantic versions strictly and orders them. parse_version cuts the text into core,
 * pre-release and build, then checks each dot-separated piece; compare relies on the form this
 * guarantees, above all on numbers without leading zeros.
 */
#include "update/version.h"

#include <charconv>

namespace qzt::update {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes, "" and "01" do not. A number too large for 64 bits is refused below through ec.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// With numeric_rule set, for pre-releases, "01" is refused; build identifiers may have it.
bool identifier_ok(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  // A numeric pre-release identifier has no leading zero.
  return !numeric_rule || !all_digits(s) || s.size() == 1 || s.front() != '0';
}

// Empty pieces are passed on too, so "1..2" hands over "1", "" and "2", and the callbacks refuse
// the empty one. The first refusal ends the walk.
template <class Fn>
bool split(std::string_view s, Fn each) {
  for (;;) {
    size_t dot = s.find('.');
    if (!each(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  // The plus is looked for first because a build may contain a dash: in "1.2.3+a-b" there is no
  // pre-release.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    // The build is checked but not stored, so it plays no part in compare.
    if (!split(build, [](std::string_view id) { return identifier_ok(id, false); }))
      return std::nullopt;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    // Without this, "1.2.3-" would pass as a release, since an empty pre skips the check further
    // down.
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  std::uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  size_t count = 0;
  bool ok = split(core, [&](std::string_view part) {
    // Stops a fourth part before it is written past the end of slots.
    if (count == 3) return false;
    auto n = number(part);
    if (!n) return false;
    *slots[count++] = *n;
    return true;
  });
  if (!ok || count != 3) return std::nullopt;
  if (!pre.empty()) {
    ok = split(pre, [&](std::string_view id) {
      if (!identifier_ok(id, true)) return false;
      v.prerelease.emplace_back(id);
      return true;
    });
    if (!ok) return std::nullopt;
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty()) {
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool xn = all_digits(x);
    bool yn = all_digits(y);
    if (xn && yn) {
      // Compared by length first, so long numbers need no parsing.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // With equal lengths and no leading zeros, text order is number order; 9 against 10 was
      // already settled by length.
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: alpha comes before
  // alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace qzt::update
