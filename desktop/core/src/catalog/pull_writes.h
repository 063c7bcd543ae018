// The rows a pull writes into the mirror as it stands, inside the caller's
// transaction, after the whole mirror was read (mirror_compare.h): the stale
// rows deleted (every other business's among them), then each pulled row
// that the reading did not find as the pull has it, and each row the replay
// of the offline edits writes, upserted, the rest left alone. A tracked
// product is written with its due stock (pulled_stock.h), or, when its row
// was found as it is, only its stock set when that differs from what it
// holds now. A row the replay writes keeps the server's stock: its queued
// lines come off after the replay.
#pragma once

#include "catalog/mirror_compare.h"
#include "catalog/overrides_replay.h"
#include "catalog/pull.h"
#include "catalog/pulled_stock.h"
#include "db/sqlite.h"

namespace qzt {

DbResult<> delete_stale_rows(Db& db, const MirrorReading& reading);

DbResult<> write_pulled_rows(Db& db, const PreparedPull& pull, const MirrorReading& reading,
                             const ReplayTargets& replay, const PulledStock& stock);

}  // namespace qzt
