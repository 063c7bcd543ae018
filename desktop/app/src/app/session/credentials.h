// What the application remembers between runs outside the encrypted store:
// the two secrets of each user in the credential store, the server address
// and the signed-in user's id in config.json, and the user's store itself,
// whose key comes from the credential store. Plain blocking functions; every
// failure is a display text.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/keyring.h"
#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

struct AppState;

// Credential-store account names: a prefix and the user's id, unfiltered.
inline constexpr std::string_view kTokenAccountPrefix = "token:";
inline constexpr std::string_view kDbKeyAccountPrefix = "dbkey:";
std::string token_account(std::string_view user_id);
std::string db_key_account(std::string_view user_id);

// The secret, or none when the credential store has no entry. Fails with
// "the system keyring isn't available: " or "couldn't read from the system
// keyring: " and the facility's reason.
std::expected<std::optional<std::string>, std::string> keyring_get(platform::Keyring& keyring,
                                                                   std::string_view account);
// Creates or replaces the entry. Fails with "the system keyring isn't
// available: " or "couldn't save to the system keyring: " and the reason.
std::expected<void, std::string> keyring_set(platform::Keyring& keyring, std::string_view account,
                                             std::string_view secret);

// The contents of config.json.
struct Config {
  std::optional<std::string> server_url;  // the last sign-in's address, normalised
  std::optional<std::string> user_id;     // the signed-in user; none after sign-out
  bool operator==(const Config&) const = default;
};

constexpr auto json_record(json::of<Config>) {
  return json::record("Config", json::field("server_url", &Config::server_url),
                      json::field("user_id", &Config::user_id));
}

inline constexpr char kConfigFileName[] = "config.json";

// config.json of the data folder; both fields absent when the file is
// missing, unreadable or not a valid Config. A file that is there but
// unreadable or not valid is logged as a warning with its path, once per
// path in a process.
Config read_config(const std::filesystem::path& data_dir);

// The bytes write_config writes: the indented form with both keys, no line
// break at the end.
std::string config_text(const Config& config);

// Replaces config.json whole: the bytes go to a new owner-only file in the
// data folder, which is then renamed over config.json, so a crash leaves the
// old file or the new one, never half of either. Does not create the folder.
// Fails with "couldn't save settings: " and the system's description.
std::expected<void, std::string> write_config(const std::filesystem::path& data_dir,
                                              const Config& config);

// The server to talk to: the session's address when signed in, else
// config.json's server_url as stored (not when the data folder is not
// private), else the built-in address.
std::string api_base_url(AppState& state);

// The user id reduced to ASCII letters, digits and "-", for the file name.
std::string file_safe_user_id(std::string_view user_id);

// The user's database file: "qzt-" + the filtered id + ".db" in the folder.
std::filesystem::path user_store_path(const std::filesystem::path& data_dir,
                                      std::string_view user_id);

// Opens the user's store with the key from the credential store, creating
// the key (stored first) and the file for a new user. An existing file
// without a key is refused and left untouched. New files are owner-only. A
// user id whose filtered form is too long for the store's file names is
// refused before the credential store is asked.
// The store comes with its snapshot reader (open_snapshot_reader); when
// that cannot be opened, a warning is logged and the store comes without.
std::expected<SharedDb, std::string> open_user_store(platform::Keyring& keyring,
                                                     const std::filesystem::path& data_dir,
                                                     std::string_view user_id);

// The text of a store file whose key is missing from the credential store.
std::string missing_key_text(const std::filesystem::path& path);

}  // namespace qzt
