// The one rule for the API path of a queued write (an outbox row). The path
// is joined to the server's base URL and sent as it stands, long after it was
// queued, with the session's token; so it must name one resource below the
// base and can never climb out of it, reach another host or carry a query.
// Every writer and sender of outbox rows checks it: queuing a row, the push
// loop before it sends one, and the imports that bring rows in from files.
// An id is written into such a path (or the till's return) by path_segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzt {

// True when all of these hold:
//   - the path begins with "/" and has at least one segment after it;
//   - no segment is empty, except that the path may end with one "/"
//     ("/pos/shifts/" passes; "//x", "/a//b" and "/a//" do not);
//   - no segment is "." or "..";
//   - it holds none of "?", "#", "\", "@", "://", Unicode white space,
//     control characters (C0, DEL, C1) or bytes that are not UTF-8;
//   - every "%" starts a valid escape of two hexadecimal digits that does not
//     decode to ".", "/", "\" or a control character (U+0000 to U+001F,
//     U+007F), so "%2e%2e" and "%2F" are refused while "a%20b" passes.
bool is_queueable_path(std::string_view path);

// An id (the server's, or the previous version's) written as one segment of
// such a path: every byte but A-Z a-z 0-9 - . _ ~ as %XX, upper-case hex.
// None for an id that no coding keeps inside one segment under the rule
// above: "", "." and "..", and any id holding "/", "\" or a control character
// (U+0000 to U+001F, U+007F), whose escapes is_queueable_path refuses. What
// it gives passes is_path_segment, and "/" followed by it is_queueable_path.
std::optional<std::string> path_segment(std::string_view id);

// One segment as path_segment writes it, or as a file brings it in: not
// empty, not "." or "..", only unreserved characters and %-escapes of two
// hexadecimal digits (either case), and no escape that is_queueable_path
// refuses.
bool is_path_segment(std::string_view text);

}  // namespace qzt
