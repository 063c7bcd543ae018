// Standard base64 (RFC 4648, with "=" padding), as the bridge carries bytes
// and as the update key and signatures are written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzt {

std::string base64_encode(std::string_view bytes);

// The bytes of a padded standard base64 text; none when any character is
// outside the alphabet (white space included) or the padding is wrong.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qzt
