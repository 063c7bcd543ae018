// Every key of the meta table, with the module that writes it. Keys are
// compared byte for byte. Five families are a fixed prefix followed by a
// variable part; build those with the functions below. No key is deleted.
#pragma once

#include <string>
#include <string_view>

namespace qzt::meta_key {

// The stored Session as JSON; written by sign-in, the business switch and
// each sync pass (store_session_json), read by the start-up restore.
inline constexpr std::string_view kSessionJson = "session_json";
// The PIN record as JSON (salt and hash); the PIN lock.
inline constexpr std::string_view kLockPin = "lock_pin";

// "device:" + a setting's key: the interface's device settings as JSON text.
inline constexpr std::string_view kDevicePrefix = "device:";
// Members of the device family with owners of their own.
inline constexpr std::string_view kDevicePrinter = "device:printer";           // printer settings
inline constexpr std::string_view kDeviceFiling = "device:filing";             // filing settings
inline constexpr std::string_view kDeviceRecentSaves = "device:recent_saves";  // filed documents

// Id of the business whose catalog the mirror tables hold.
inline constexpr std::string_view kCatalogBusinessId = "catalog_business_id";
// Time of the last applied catalog pull.
inline constexpr std::string_view kLastPullAt = "last_pull_at";
// Start time of the last sync run.
inline constexpr std::string_view kLastSyncAt = "last_sync_at";
// Error text of the last sync run; NULL after a clean run.
inline constexpr std::string_view kLastSyncError = "last_sync_error";
// Time of the last local catalog change made by an id remap.
inline constexpr std::string_view kLastLocalWriteAt = "last_local_write_at";
// "id_map:" + a provisional "local-" id: the server's id that replaces it;
// written by the id remap, and by the catalog pull as the id itself for an
// id of the server's own catalog that begins "local-".
inline constexpr std::string_view kIdMapPrefix = "id_map:";
// "local_queue_drained_through:" + a business id: the last outbox id when
// the interface last reported its queue of offline writes sent for that
// business, as a decimal integer.
inline constexpr std::string_view kQueueDrainedThroughPrefix = "local_queue_drained_through:";
// Cash-rounding step in minor units, decimal integer.
inline constexpr std::string_view kCashRoundingMinor = "cash_rounding_minor";
// Unix seconds of the last cash-rounding check, decimal integer.
inline constexpr std::string_view kCashRoundingChecked = "cash_rounding_checked";
// "provisional_seq:" + a business id: that business's last provisional sale number.
inline constexpr std::string_view kProvisionalSeqPrefix = "provisional_seq:";
// Time of the last live SQL backup.
inline constexpr std::string_view kLastSqlBackupAt = "last_sql_backup_at";
// Time of the import of the previous version's database.
inline constexpr std::string_view kV037ImportedAt = "v037_imported_at";
// "v037_held:" + the previous version's id of a held ticket: the time the
// import took it in. A ticket named here is not imported again, whether or not
// it is still held (it may have been taken back and sold since).
inline constexpr std::string_view kV037HeldPrefix = "v037_held:";

inline std::string device(std::string_view setting_key) {
  return std::string(kDevicePrefix) + std::string(setting_key);
}
inline std::string id_map(std::string_view local_id) {
  return std::string(kIdMapPrefix) + std::string(local_id);
}
inline std::string queue_drained_through(std::string_view business_id) {
  return std::string(kQueueDrainedThroughPrefix) + std::string(business_id);
}
inline std::string v037_held(std::string_view old_id) {
  return std::string(kV037HeldPrefix) + std::string(old_id);
}
inline std::string provisional_seq(std::string_view business_id) {
  return std::string(kProvisionalSeqPrefix) + std::string(business_id);
}

}  // namespace qzt::meta_key
