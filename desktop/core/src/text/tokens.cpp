/*
 * Replaces an id in a text with one left-to-right scan that copies the stretches between
 * whole-token matches unchanged.
 */
#include "text/tokens.h"

namespace qzt {

bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string replace_whole_token(std::string_view text, std::string_view token,
                                std::string_view replacement) {
  if (token.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;  // bytes of `text` already copied or replaced
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(token, from);
    if (at == std::string_view::npos) break;
    const std::size_t end = at + token.size();
    const bool starts = at == 0 || !is_token_byte(text[at - 1]);
    const bool ends = end == text.size() || !is_token_byte(text[end]);
    if (starts && ends) {
      out.append(text.substr(done, at - done));
      out.append(replacement);
      // The search resumes after the match in the source text, so the replacement is never
      // searched itself.
      done = from = end;
    } else {
      // A rejected match moves the search by one byte only; `done` stays put, so the bytes passed
      // over are copied later.
      from = at + 1;
    }
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace qzt
