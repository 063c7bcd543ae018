/*
 * Turns a shortcut text into modifier flags and one key name. The parser walks the text from one
 * plus sign to the next: each part before the last must be a modifier, and the last must be a key
 * that key_name knows. Anything else gives no accelerator at all, never a partly filled one.
 */
#include "app/platform/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace qzt::platform {

namespace {

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char beyond ASCII may hold.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Key names as written in shortcut texts, by their X keysym spelling.
std::optional<std::string> key_name(std::string_view part) {
  std::string k = lower(part);
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // One or two digits are certain here, so stoi cannot throw. "f12" gives "F12", while "f0",
    // "f05" and "f25" give none.
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24 && k[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNamed{{
      {"space", "space"},
      {"tab", "Tab"},
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
  }};
  for (const auto& [name, keysym] : kNamed) {
    if (k == name) return std::string(keysym);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    bool last = plus == std::string_view::npos;
    std::string_view part = text.substr(start, last ? std::string_view::npos : plus - start);
    // Catches an empty text, a leading or trailing plus and a doubled one, so "+" itself can't be
    // given as a key.
    if (part.empty()) return std::nullopt;
    if (last) {
      std::optional<std::string> key = key_name(part);
      if (!key) return std::nullopt;
      acc.key = *key;
      return acc;
    }
    std::string p = lower(part);
    if (p == "commandorcontrol" || p == "cmdorctrl" || p == "control" || p == "ctrl") {
      acc.control = true;
    } else if (p == "shift") {
      acc.shift = true;
    } else if (p == "alt" || p == "option") {
      acc.alt = true;
    } else if (p == "super" || p == "meta" || p == "command" || p == "cmd") {
      acc.super = true;
    } else {
      return std::nullopt;
    }
    // In "Ctrl+F5" the plus is at 4, so the next part starts at 5. A repeated modifier just sets
    // its flag again.
    start = plus + 1;
  }
}

}  // namespace qzt::platform
