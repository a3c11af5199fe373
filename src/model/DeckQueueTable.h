#pragma once

#include "model/DeckQueueRow.h"
#include "model/SQLiteDatabase.h"

#include <vector>

namespace plinova
{
// The deck_queue table, as both a Set file and media.db have it.

// Every row in position order. False (and no rows) when the statement cannot
// be prepared or a step fails.
bool readDeckQueueRows (SQLiteDatabase& db, std::vector<DeckQueueRow>& out);

// Replaces every row with the given ones, positions renumbered from 0; rows
// without an asset id are skipped and take no number. Runs inside the
// caller's transaction; false when any statement fails (the caller rolls back).
bool writeDeckQueueRows (SQLiteDatabase& db, const std::vector<DeckQueueRow>& rows);
} // namespace plinova
