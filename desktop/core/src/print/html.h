// The escaping of every data value placed in the HTML pages.
#pragma once

#include <string>
#include <string_view>

namespace qzt {

// "&" "<" ">" '"' "'" as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;"; nothing
// else changes. The ampersand goes first, so no entity is escaped twice.
std::string html_escape(std::string_view text);

}  // namespace qzt
