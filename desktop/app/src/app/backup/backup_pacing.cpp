#include "app/backup/backup_pacing.h"

#include <algorithm>

namespace qzt {

BackupPacing::Time BackupPacing::earliest_start(Time woken) const {
  const Time after_pause = woken + pause_;
  return rest_until_ ? std::max(after_pause, *rest_until_) : after_pause;
}

void BackupPacing::ran(Time started, Time ended) {
  // A clock that went backwards counts as a backup that took no time.
  const auto took = std::max(ended - started, Time::duration::zero());
  rest_until_ = ended + kBackupRestFactor * took;
}

}  // namespace qzt
