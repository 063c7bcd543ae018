#include "app/session/credentials.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <system_error>

#include "app/state.h"
#include "build_config.h"
#include "db/store.h"
#include "files.h"
#include "log.h"

namespace qzt {

namespace {

std::string keyring_error_text(const platform::KeyringError& error, std::string_view failed) {
  if (error.kind == platform::KeyringError::Kind::Unavailable) {
    return "the system keyring isn't available: " + error.reason;
  }
  return std::string(failed) + error.reason;
}

std::unexpected<std::string> settings_failure(int code) {
  return std::unexpected("couldn't save settings: " + errno_text(code));
}

// Creates the store file empty and owner-only when nothing is at the path,
// so the database and its WAL and shared-memory files (which SQLite gives
// the database file's mode) are never readable by others. Anything already
// there is left alone for open_db.
void create_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The longest name among a store's files is the database's own with the
// "-journal" that SQLite writes beside it while the file is made ("-wal"
// and "-shm" are shorter); each must fit in a file name of NAME_MAX bytes.
constexpr std::size_t kMaxFileSafeIdLength = NAME_MAX - std::string_view("qzt-.db-journal").size();

std::string long_user_id_text() {
  return fmt::format(
      "The user id from the server is too long to name its local data file on this computer "
      "(at most {} letters, digits and hyphens).",
      kMaxFileSafeIdLength);
}

}  // namespace

std::string token_account(std::string_view user_id) {
  return std::string(kTokenAccountPrefix) + std::string(user_id);
}

std::string db_key_account(std::string_view user_id) {
  return std::string(kDbKeyAccountPrefix) + std::string(user_id);
}

std::expected<std::optional<std::string>, std::string> keyring_get(platform::Keyring& keyring,
                                                                   std::string_view account) {
  auto found = keyring.get(account);
  if (!found) {
    return std::unexpected(
        keyring_error_text(found.error(), "couldn't read from the system keyring: "));
  }
  return std::move(*found);
}

std::expected<void, std::string> keyring_set(platform::Keyring& keyring, std::string_view account,
                                             std::string_view secret) {
  auto stored = keyring.set(account, secret);
  if (!stored) {
    return std::unexpected(
        keyring_error_text(stored.error(), "couldn't save to the system keyring: "));
  }
  return {};
}

Config read_config(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kConfigFileName;
  // Said once per file, not at every read of it (each sign-in reads it).
  auto warn_once = [&path](const std::string& why) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> warned;
    std::lock_guard lock(mutex);
    if (!warned.insert(path).second) return;
    logger()->warn("{} is not used ({}): the program goes on without its server address and user",
                   display_text(path), why);
  };
  auto text = read_regular_file(path);
  if (!text) {
    if (entry_exists(path)) warn_once("it can't be read as a file");
    return {};
  }
  auto config = json::read<Config>(*text);
  if (!config) {
    warn_once(config.error().message);
    return {};
  }
  return std::move(*config);
}

std::string config_text(const Config& config) { return json::write_pretty(config); }

std::expected<void, std::string> write_config(const std::filesystem::path& data_dir,
                                              const Config& config) {
  if (auto written = write_private_file(data_dir / kConfigFileName, config_text(config));
      !written) {
    return settings_failure(written.error());
  }
  return {};
}

std::string api_base_url(AppState& state) {
  if (auto session = current_session(state)) return session->server_url;
  // An address in a folder that someone else may write is not taken.
  if (!state.data_dir_not_private) {
    if (auto stored = read_config(state.data_dir).server_url) return *stored;
  }
  return build::kDefaultApiBase;
}

std::string file_safe_user_id(std::string_view user_id) {
  std::string out;
  for (char c : user_id) {
    bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (kept) out.push_back(c);
  }
  return out;
}

std::filesystem::path user_store_path(const std::filesystem::path& data_dir,
                                      std::string_view user_id) {
  return data_dir / ("qzt-" + file_safe_user_id(user_id) + ".db");
}

std::string missing_key_text(const std::filesystem::path& path) {
  return fmt::format(
      "The local data at {} can't be unlocked: its key is missing from this computer's keyring.",
      path.string());
}

std::expected<SharedDb, std::string> open_user_store(platform::Keyring& keyring,
                                                     const std::filesystem::path& data_dir,
                                                     std::string_view user_id) {
  // Refused before any key is made: SQLite could not create the file.
  if (file_safe_user_id(user_id).size() > kMaxFileSafeIdLength) {
    return std::unexpected(long_user_id_text());
  }
  const std::filesystem::path path = user_store_path(data_dir, user_id);
  const std::string account = db_key_account(user_id);
  // One opening at a time: two sign-ins of a new user would otherwise both
  // find no key, each store a key of its own and leave the file under the
  // key that was replaced.
  static std::mutex opening;
  std::lock_guard one_at_a_time(opening);
  auto stored = keyring_get(keyring, account);
  if (!stored) return std::unexpected(std::move(stored.error()));

  std::string key;
  if (*stored) {
    key = std::move(**stored);
  } else if (entry_exists(path)) {
    // Never re-key or overwrite a database whose key is gone.
    return std::unexpected(missing_key_text(path));
  } else {
    key = new_db_key();
    // The key goes to the credential store before any file exists, so a
    // file is never left without its key.
    if (auto saved = keyring_set(keyring, account, key); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  create_private_file(path);
  auto db = open_db(path, key);
  if (!db) {
    std::fill(key.begin(), key.end(), '\0');
    return std::unexpected(db_error_text(db.error()));
  }
  // The snapshot reader is opened now, while the key is at hand, and closes
  // with the store, so the key is kept nowhere for later. Without it the
  // backups read under the store's lock, as slowly as that is.
  auto reader = open_snapshot_reader(path, key);
  std::fill(key.begin(), key.end(), '\0');
  if (!reader) {
    logger(kBackupLogTarget)
        ->warn("live sql backup: no snapshot reader, so backups hold the store up: {}",
               db_error_text(reader.error()));
    return SharedDb(std::move(*db));
  }
  return SharedDb(std::move(*db), std::move(*reader));
}

}  // namespace qzt
