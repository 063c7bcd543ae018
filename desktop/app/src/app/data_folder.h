// The data folder as start-up finds it. config.json there names the server
// that the saved token is sent to, so a folder that someone else can write
// in is not trusted with the session.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qzt {

// Makes the data folder owner-only (platform::make_data_folder) and judges
// it as it is afterwards. A chmod that fails is logged as a warning:
// "couldn't make the data folder {} owner-only: " and the system's reason.
// Answers none for a folder that is the user's own and that only they may
// write in, else the text that says why it is not trusted: "The data folder
// {} is not private: another user owns it" or "...: others may write in it".
// Fails with make_data_folder's text when no folder can be made there.
std::expected<std::optional<std::string>, std::string> prepare_data_folder(
    const std::filesystem::path& dir);

}  // namespace qzt
