// The installation id: kept in "install-id" in the data folder and carried
// by every API request (api::set_app_info), the same from one start to the
// next.
#pragma once

#include <filesystem>
#include <string>

namespace qzt {

// The installation id kept in "install-id" in the data folder; a new one is
// made (and written, if that works, into the folder made private with
// create_private_folder) when the file is missing or not valid.
std::string load_install_id(const std::filesystem::path& data_dir);

}  // namespace qzt
