// Replacing an id inside a path or text only where it stands as a whole
// token, so that renaming local-prod-1 leaves local-prod-12 alone.
#pragma once

#include <string>
#include <string_view>

namespace qzt {

// True for the bytes an id token is made of: ASCII letters, digits, "_" and "-".
bool is_token_byte(char c);

// The text with every occurrence of `token` that is bordered on neither side
// by a token byte replaced by `replacement`. An empty token changes nothing.
// Occurrences are found left to right and never overlap.
std::string replace_whole_token(std::string_view text, std::string_view token,
                                std::string_view replacement);

}  // namespace qzt
