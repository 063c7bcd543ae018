// Replacing the program's file with a verified update. Only a copy that the
// running user owns (file and folder) is replaced, and never by root: other
// copies belong to the system's package manager.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qzt::update {

inline constexpr char kPackageManagerText[] =
    "This copy of QZT Desktop is updated by the system's package manager.";

// Nothing when `user` may replace `program`: not root, owner of the file (a
// plain file) and of its folder; else kPackageManagerText.
std::expected<void, std::string> check_installable(const std::filesystem::path& program,
                                                   uid_t user);

// Writes the bytes to a temporary file beside `program` with the old file's
// permission bits, syncs it, renames it over `program` and syncs the folder.
// Refused with kPackageManagerText when `user` is root or does not own both
// the file (a plain file) and its folder; any other failure leaves `program`
// as it was and answers the reason.
std::expected<void, std::string> install_program(const std::filesystem::path& program,
                                                 std::string_view bytes, uid_t user);

}  // namespace qzt::update
