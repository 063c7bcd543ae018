// Text helpers of the API client: Unicode white space and lossy UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qzt::api {

// `text` without Unicode white space at either end. Bytes that are not valid
// UTF-8 are not white space.
std::string_view trim_white_space(std::string_view text);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qzt::api
