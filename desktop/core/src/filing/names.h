// Safe names for the filing tree: the rule that turns any text from the user
// or the business into one file or folder name that is valid on Windows and
// Linux, and the building of a document's file name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qzt {

// The longest name sanitize_file_name gives, in bytes, so that a numbered or
// time-stamped variant with its extension stays within Linux's 255 bytes.
inline constexpr std::size_t kMaxNameBytes = 230;

// In order: control characters (U+0000..U+001F, U+007F..U+009F) and
// " * / : < > ? \ | become "-"; runs of white space become one space and
// none is left at either end; " ", "-" and "." go from both ends; the first
// 80 code points are kept, then at most kMaxNameBytes bytes on a code-point
// boundary; "." and " " go from the end; a reserved Windows device name (CON,
// PRN, AUX, NUL, COM1..COM9, LPT1..LPT9 before the first dot, any case) gets
// "_" in front. Possibly empty. Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_file_name(std::string_view text);

// The file name for a document: the suggested name's last part (after "/" or
// "\"), trimmed; its own extension when the text after its last dot (not the
// first character) is 1 to 10 ASCII letters and digits, else the default
// extension (leading dots dropped, ASCII letters and digits only, at most
// 10, "html" when none is left), lower-cased; the stem sanitized, else the
// sanitized default name, else "document". Always "stem.ext".
std::string build_file_name(std::string_view suggested_name, std::string_view default_name,
                            std::string_view default_ext);

}  // namespace qzt
