/*
 * Moves a deck queue between its SQLite table and a vector. Writing empties the table before
 * inserting, so a failure midway leaves it partly filled until the caller rolls back.
 */
#include "model/DeckQueueTable.h"

namespace plinova
{
bool readDeckQueueRows (SQLiteDatabase& db, std::vector<DeckQueueRow>& out)
{
    out.clear();
    auto query = db.prepare ("SELECT position, media_asset_id, title_cache, duration_ms_cache FROM deck_queue ORDER BY position;");
    if (! query.isValid())
        return false;

    while (query.step())
        out.push_back ({ query.columnInt (0), query.columnText (1), query.columnText (2), query.columnInt (3) });

    // The loop also ends when a step fails, so this check keeps a partial queue from passing as
    // complete.
    if (query.failed())
    {
        out.clear();
        return false;
    }
    return true;
}

bool writeDeckQueueRows (SQLiteDatabase& db, const std::vector<DeckQueueRow>& rows)
{
    if (! db.exec ("DELETE FROM deck_queue;"))
        return false;

    auto insert = db.prepare ("INSERT INTO deck_queue (position, media_asset_id, title_cache, duration_ms_cache) VALUES (?1, ?2, ?3, ?4);");
    if (! insert.isValid())
        return false;

    int32_t position = 0;
    for (const auto& row : rows)
    {
        // Skipping comes before position++, so rows A, no id, B are stored as A at 0 and B at 1.
        if (row.mediaAssetId.isEmpty())
            continue;
        // SQLite refuses new bindings on a stepped statement until it is reset.
        insert.reset();
        insert.bindInt (1, position++);
        insert.bindText (2, row.mediaAssetId);
        insert.bindText (3, row.titleCache);
        insert.bindInt (4, row.durationMsCache);
        insert.step();
        if (insert.failed())
            return false;
    }
    return true;
}
} // namespace plinova
