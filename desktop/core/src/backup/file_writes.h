// Writing the live backup's files whole: the new content goes to a
// temporary file beside the target, is synced to the disk and then renamed
// over the target, so a failure or a crash leaves the old file or the new
// one, never part of either. Every file written here is owner-only (0600).
// (An export to a path the user chose is written with write_private_file.)
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qzt {

// The live backup's writer. Creates the missing folders above the file
// ("Couldn't create {folder}: {system error}"), writes the bytes to the
// path with its extension replaced by "sql.tmp" (created or truncated;
// "Couldn't write {temporary path}: {system error}"), syncs it and renames
// it over the path ("Couldn't finalise {path}: {system error}"). The
// temporary file is gone after every failure.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);

}  // namespace qzt
