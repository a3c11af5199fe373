/*
 * Looks up single cue_meta rows by media key in a database opened read-only. Every method takes
 * the same mutex, so a close() on another thread cannot fall between a read's check of the open
 * flag and the end of its query. A read finds a row only after open() has succeeded.
 */
#include "residency/CueMetaConnection.h"

namespace plinova
{
bool CueMetaConnection::open (const juce::File& mediaDatabase)
{
    std::lock_guard lock (mutex_);
    // A connection already open is kept even when the call names another file; changing files
    // takes a close() first.
    if (open_)
        return true;
    open_ = mediaDatabase.existsAsFile() && database_.openReadOnly (mediaDatabase);
    return open_;
}

void CueMetaConnection::close()
{
    std::lock_guard lock (mutex_);
    database_.close();
    open_ = false;
}

bool CueMetaConnection::isOpen() const
{
    std::lock_guard lock (mutex_);
    return open_;
}

CueMeta CueMetaConnection::readReadyRow (const juce::String& mediaKey)
{
    CueMeta meta;
    std::lock_guard lock (mutex_);
    if (! open_ || mediaKey.isEmpty())
        return meta;

    auto statement = database_.prepare (
        "SELECT media_asset_id, src_frames, src_rate, channels, lufs,        auto_trim_start, auto_trim_end, "
        "seek_safe, meta_version FROM cue_meta WHERE media_key = ?1 AND status = ?2 AND meta_version = ?3");
    if (! statement.isValid())
        return meta;

    statement.bindText (1, mediaKey);
    statement.bindInt (2, readyStatus);
    statement.bindInt (3, currentMetaVersion);
    if (statement.step())
    {
        meta.mediaAssetId = statement.columnText (0);
        meta.srcFrames = statement.columnInt64 (1);
        meta.srcRate = statement.columnDouble (2);
        meta.channels = statement.columnInt (3);
        meta.lufs = statement.columnDouble (4);
        meta.autoTrimStart = statement.columnInt64 (5);
        meta.autoTrimEnd = statement.columnInt64 (6);
        meta.seekSafe = statement.columnInt (7) != 0;
        meta.metaVersion = statement.columnInt (8);
        meta.mediaKey = mediaKey;
        // Set only once step() gave a row, so all other ways out return the defaults.
        meta.found = true;
    }
    return meta;
}
} // namespace plinova
