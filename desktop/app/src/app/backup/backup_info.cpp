/*
 * Gathers what heads a backup from one copy of the session, the build's version and the clock.
 */
#include "app/backup/backup_info.h"

#include "build_config.h"
#include "timefmt.h"

namespace qzt {

BackupInfo backup_info(const CurrentSession& session) {
  BackupInfo info;
  info.app_version = build::kVersion;
  info.exported_at = now_rfc3339();
  info.user_id = session.user.id;
  info.user_email = session.user.email;
  // Without an active business these three fields keep their defaults.
  if (session.business) {
    info.business_id = session.business->id;
    info.business_name = session.business->name;
    info.base_currency = session.business->base_currency;
  }
  return info;
}

}  // namespace qzt
