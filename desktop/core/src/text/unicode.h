// Text helpers shared by every module. Our own code only decodes UTF-8;
// Unicode properties (white space, code points) come from ICU.
#pragma once

#include <string_view>

namespace qzt {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace qzt
