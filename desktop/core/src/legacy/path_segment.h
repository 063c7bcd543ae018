// An id of the old database as one segment of an API path. The old version
// put its product and shift ids into paths unescaped, so an id holding "/",
// "?" or "#" would name another resource of the server; here every byte
// outside A-Z a-z 0-9 - . _ ~ is percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzt {

// The id percent-encoded (upper-case hex digits); none for "", "." and "..",
// which no encoding keeps inside one segment.
std::optional<std::string> legacy_path_segment(std::string_view id);

}  // namespace qzt
