// Replacing one string value inside JSON text without parsing it, as the
// store keeps its payloads and line arrays: an id is swapped for another only
// where it is a whole JSON string.
#pragma once

#include <string>
#include <string_view>

namespace qzt {

// The JSON text with every string literal (a member name or a value) that is
// exactly `from`, written as the writer writes it, replaced by `to` written
// the same way. A literal that only holds `from`, after an escaped quote or
// otherwise, is left alone; so is an unclosed literal at the end.
std::string replace_json_string(std::string_view json_text, std::string_view from,
                                std::string_view to);

}  // namespace qzt
