// Whole-file reads and owner-only writes of the small files the program
// keeps in its data folder (config.json, install-id, the tour files).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qzt {

// The whole content of a plain file; none when it cannot be opened or read,
// or is not a plain file (a pipe is never waited on, a device never read
// without end, a folder never read).
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes every byte to the descriptor; false with errno set when the system
// refuses.
bool write_all(int fd, std::string_view bytes);

// Creates or replaces the file with the bytes, owner-only (0600): the bytes
// go to a new file in the same folder, which is synced and then renamed over
// the path. So a crash or a full disk leaves the old file or the new one,
// never part of either, and a link in the file's place is replaced, never
// written through. A failure answers the errno code and leaves no
// temporary file behind.
std::expected<void, int> write_private_file(const std::filesystem::path& path,
                                            std::string_view bytes);

// The system's description of an errno code, e.g. "Is a directory".
std::string errno_text(int code);

}  // namespace qzt
