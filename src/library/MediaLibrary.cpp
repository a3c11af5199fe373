/*
 * Opens and closes the media database with its checkpointer, holds the asset rows in memory, and
 * answers look-ups from that cache or from the variants table. openAt prepares the folders, opens
 * the connection, then runs ensureSchema and loadAssets; a failure in either closes it again. The
 * asset vector and the three indexes of positions into it form one state and must change together.
 * Reset and restore release go further than close: they also make registered clients drop their
 * own connections before the file is touched. Failed opens, closes, resets and releases leave
 * their reason in lastError_.
 */
#include "library/MediaLibrary.h"

#include "engine/ProgramAudioFormats.h"
#include "model/BackgroundWalCheckpointer.h"
#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathLength.h"
#include "platform/RegularFile.h"

#include <algorithm>

namespace plinova
{
namespace
{
    juce::File defaultRootFolder()
    {
        return appDataFolder();
    }

    // resetLibrary also compares against this path to decide whether the whole media folder may be
    // deleted, so a change here moves that decision too.
    juce::File defaultMediaRootOf (const juce::File& root)
    {
        return root.getChildFile ("uploads").getChildFile ("media");
    }

} // namespace

MediaLibrary::MediaLibrary()
{
    registerProgramAudioFormats (formatManager_);
}

// Closes only the library's own connection: registered database clients are not told, and no
// change message is sent from here.
MediaLibrary::~MediaLibrary()
{
    closeConnection();
    assets_.clear();
    rebuildIndexes();
    readinessListener_ = nullptr;
}

// Returns false so that a caller can record the reason and fail in one return statement.
bool MediaLibrary::failWith (const juce::String& message)
{
    lastError_ = message;
    return false;
}

void MediaLibrary::setMediaRootOverride (const juce::File& folder)
{
    mediaRootOverride_ = folder;
}

bool MediaLibrary::open()
{
    return openAt (defaultRootFolder());
}

bool MediaLibrary::openAt (const juce::File& rootFolder)
{
    lastError_.clear();
    rootFolder_ = rootFolder;

    // The owner goes on without a library; the reason must reach the log.
    const auto logFailure = [this]
    {
        juce::Logger::writeToLog ("[library] open failed root=" + rootFolder_.getFullPathName() + " error=" + lastError_);
        return false;
    };
    const auto fail = [&] (const juce::String& message)
    {
        failWith (message);
        return logFailure();
    };

    if (! rootFolder.createDirectory())
        return fail ("Could not create " + rootFolder.getFullPathName());

    // A chosen media root wins over the default. The choice is read only here and in resetLibrary,
    // so changing it leaves an open library on its old folder.
    mediaRoot_ = mediaRootOverride_.getFullPathName().isNotEmpty() ? mediaRootOverride_ : defaultMediaRootOf (rootFolder);
    if (! mediaRoot_.createDirectory())
        return fail ("Could not create " + mediaRoot_.getFullPathName());

    databaseFile_ = rootFolder.getChildFile ("media.db");
    // A reopen must let go of the previous connection first. The cache is cleared only after that
    // succeeds, so a failed close keeps the assets already loaded.
    if (! closeConnection())
        return fail ("Could not close " + databaseFile_.getFullPathName() + ": " + db_.lastErrorMessage());
    clearCache();

    if (! db_.open (databaseFile_))
        return fail ("Could not open " + databaseFile_.getFullPathName() + ": " + db_.lastErrorMessage());
    // Created at the first open and reused by later ones; closeConnection only detaches it.
    if (checkpointer_ == nullptr)
        checkpointer_ = std::make_unique<BackgroundWalCheckpointer>();
    checkpointer_->attach (db_, databaseFile_);

    // A library that cannot be trusted to know its assets stays closed: an
    // import would otherwise de-duplicate against an empty cache, and the
    // orphan clean-up would take every asset folder for an orphan.
    if (! ensureSchema() || ! loadAssets())
    {
        closeConnection();
        clearCache();
        // Logs without setting a new message, because the failed step has already put its own
        // reason in lastError_ and the clean-up above does not overwrite it.
        return logFailure();
    }
    return true;
}

bool MediaLibrary::closeConnection()
{
    // The kept statement is released first, since SQLite cannot fully close a connection that
    // still has a live statement. getVariants prepares it again when next needed.
    variantsQuery_ = {};
    // Before the close, so that it stays the file's last connection.
    if (checkpointer_ != nullptr)
        checkpointer_->detach();
    return db_.close();
}

bool MediaLibrary::stopCheckpointsWithin (int timeoutMs)
{
    return checkpointer_ == nullptr || checkpointer_->detachWithin (timeoutMs);
}

// When closing fails, the cache stays and no change message goes out.
bool MediaLibrary::close()
{
    if (! closeConnection())
        return failWith ("Could not close " + databaseFile_.getFullPathName() + ": " + db_.lastErrorMessage());
    clearCache();
    sendChangeMessage();
    return true;
}

void MediaLibrary::clearCache()
{
    assets_.clear();
    rebuildIndexes();
}

// The indexes store positions, not assets, so any insertion, removal or reordering in assets_
// makes them stale until this has run.
void MediaLibrary::rebuildIndexes()
{
    indexById_.rebuild (assets_);
    indexByKey_.rebuild (assets_);
    indexBySourcePath_.rebuild (assets_);
}

void MediaLibrary::addDatabaseClient (IMediaDatabaseClient* client)
{
    // Null and repeated registrations are ignored, so a client gets one call per notification.
    if (client != nullptr && std::find (databaseClients_.begin(), databaseClients_.end(), client) == databaseClients_.end())
        databaseClients_.push_back (client);
}

void MediaLibrary::removeDatabaseClient (IMediaDatabaseClient* client)
{
    databaseClients_.erase (std::remove (databaseClients_.begin(), databaseClients_.end(), client), databaseClients_.end());
}

void MediaLibrary::notifyClientsClosing()
{
    // The vector is walked directly: a client must not add or remove clients from inside this
    // callback, as that would invalidate the iteration.
    for (auto* client : databaseClients_)
        client->closeMediaDatabase();
}

void MediaLibrary::notifyClientsReopened()
{
    for (auto* client : databaseClients_)
        client->reopenMediaDatabase (databaseFile_);
}

MediaLibrary::ResetResult MediaLibrary::resetLibrary()
{
    ResetResult result;
    lastError_.clear();

    // A reset may run before any open, so unset paths fall back to the ones openAt would choose.
    // The media root in use comes before the override: if the user has picked another folder since
    // the open, the old one is emptied here and openAt below takes up the new one.
    const auto root = rootFolder_.getFullPathName().isNotEmpty() ? rootFolder_ : defaultRootFolder();
    const auto database = databaseFile_.getFullPathName().isNotEmpty() ? databaseFile_ : root.getChildFile ("media.db");
    const auto mediaRoot = mediaRoot_.getFullPathName().isNotEmpty() ? mediaRoot_
                         : mediaRootOverride_.getFullPathName().isNotEmpty() ? mediaRootOverride_
                                                                              : defaultMediaRootOf (root);

    // Nothing has been deleted yet, so a failed close leaves the files and the cache as they were.
    if (! closeConnection())
    {
        result.error = "Could not close " + database.getFullPathName() + ": " + db_.lastErrorMessage();
        lastError_ = result.error;
        return result;
    }
    // On Linux the file can be unlinked under an open connection, which would
    // keep reading the deleted file: every other connection goes first.
    notifyClientsClosing();
    clearCache();

    // Counts only folders that went completely; one that could not be deleted does not stop the
    // reset.
    const auto removeAssetFolder = [&result] (const juce::File& folder)
    {
        if (folder.deleteRecursively())
            ++result.assetFoldersRemoved;
    };
    // The default media root belongs to the library and goes as a whole. A folder chosen by the
    // user may hold other files, so there only the asset folders are removed and the root itself
    // stays.
    if (mediaRoot.getFullPathName() == defaultMediaRootOf (root).getFullPathName())
    {
        if (mediaRoot.isDirectory())
        {
            forEachAssetFolder (mediaRoot, removeAssetFolder, true);
            mediaRoot.deleteRecursively();
        }
    }
    else
    {
        forEachAssetFolder (mediaRoot, removeAssetFolder, true);
    }

    // The database goes first: its log and index go only with it, so a
    // database that cannot be deleted keeps the commits its log still holds.
    if (database.existsAsFile() && ! database.deleteFile())
    {
        result.error = "Could not delete " + database.getFullPathName();
        lastError_ = result.error;
        return result;
    }
    deleteDatabaseSideFiles (database);
    // Also set when there was no database file to begin with; it means that none is left at this
    // point.
    result.databaseDeleted = true;

    // openAt creates the folders and an empty database again. Clients are told to reopen only
    // after it succeeds, because they connect to the file it has just created.
    if (openAt (root))
    {
        result.ok = true;
        notifyClientsReopened();
        sendChangeMessage();
    }
    else
    {
        result.error = lastError_;
    }
    return result;
}

bool MediaLibrary::releaseForBackupRestore (juce::String& errorOut, int timeoutMs)
{
    errorOut.clear();
    if (databaseFile_.getFullPathName().isEmpty())
    {
        errorOut = "Media Library database path is not configured.";
        lastError_ = errorOut;
        return false;
    }

    if (! closeConnection())
    {
        lastError_ = "Could not close " + databaseFile_.getFullPathName() + ": " + db_.lastErrorMessage();
        errorOut = lastError_;
        return false;
    }
    // From here on the library is closed whatever the outcome: a time-out below reopens neither
    // this connection nor those of the clients.
    notifyClientsClosing();
    clearCache();
    sendChangeMessage();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto limit = (double) juce::jmax (0, timeoutMs);
    // The check comes before the time test, so a zero or negative time-out still gets one attempt.
    // With 25 ms and instant checks, attempts fall at about 0, 10, 20 and 30 ms, and the last one
    // ends the wait. The calling thread is blocked meanwhile.
    for (;;)
    {
        juce::String reason;
        if (checkDatabaseReleased (databaseFile_, reason))
            return true;
        if (juce::Time::getMillisecondCounterHiRes() - start >= limit)
        {
            errorOut = "Could not release Media Library database for backup restore: " + reason;
            lastError_ = errorOut;
            return false;
        }
        juce::Thread::sleep (10);
    }
}

bool MediaLibrary::loadAssets()
{
    assets_.clear();
    rebuildIndexes();
    if (! db_.isOpen())
        return failWith ("MediaLibrary not open");

    // The column numbers below follow this list, not the order of the MediaAsset fields: loudness
    // and peak come last, as 11 and 12. The sort order matters as well, because the indexes keep
    // the first entry for each text, so of two assets with the same key the earlier import is
    // found.
    auto select = db_.prepare ("SELECT id, title, original_filename, original_source_path,        duration_ms, sample_rate, channels, codec, date_imported,        parent_folder_path, source_path_key, lufs_db, true_peak_db FROM media_assets ORDER BY date_imported ASC, id ASC");
    if (! select.isValid())
        return failWith ("Select assets failed: " + db_.lastErrorMessage());

    while (select.step())
    {
        MediaAsset asset;
        asset.id = select.columnText (0);
        asset.title = select.columnText (1);
        asset.original_filename = select.columnText (2);
        asset.original_source_path = select.columnText (3);
        asset.duration_ms = select.columnInt (4);
        asset.sample_rate = select.columnInt (5);
        asset.channels = select.columnInt (6);
        asset.codec = select.columnText (7);
        asset.date_imported = juce::Time::fromISO8601 (select.columnText (8));
        asset.parent_folder_path = select.columnText (9);
        asset.source_path_key = select.columnText (10);
        asset.lufs_db = (float) select.columnDouble (11);
        asset.true_peak_db = (float) select.columnDouble (12);
        assets_.push_back (std::move (asset));
    }
    // step() returns false both at the end of the rows and on an error. A partly read cache is
    // dropped, so that it cannot pass for the complete library; the indexes were already rebuilt
    // for an empty vector above.
    if (select.failed())
    {
        assets_.clear();
        return failWith ("Select assets failed: " + db_.lastErrorMessage());
    }

    rebuildIndexes();
    // Delivered asynchronously by JUCE, so listeners run after this call has returned.
    sendChangeMessage();
    return true;
}

const MediaAsset* MediaLibrary::findAsset (const juce::String& assetId) const
{
    return indexById_.find (assets_, assetId);
}

const MediaAsset* MediaLibrary::findAssetBySourcePathKey (const juce::String& key) const
{
    return indexByKey_.find (assets_, key);
}

const MediaAsset* MediaLibrary::findAssetBySourcePath (const juce::String& path) const
{
    return indexBySourcePath_.find (assets_, path);
}

juce::String MediaLibrary::variantPathOfType (const juce::String& assetId, const juce::String& type) const
{
    // Takes a single row without an order: if an asset had several variants of one type, only the
    // one returned would be tested, with no second try.
    auto select = db_.prepare ("SELECT file_path FROM media_variants WHERE media_asset_id = ?1 AND variant_type = ?2 LIMIT 1");
    select.bindText (1, assetId);
    select.bindText (2, type);
    if (! select.step())
        return {};
    const auto path = select.columnText (0);
    // The disk is checked at each call, so a row whose file has disappeared counts as no variant.
    // This is what lets getPlayableFilePath fall back from a deleted copy to the source file.
    return path.isNotEmpty() && isRegularFile (fileAtPath (path)) ? path : juce::String();
}

juce::String MediaLibrary::getPlayableFilePath (const juce::String& assetId) const
{
    if (! db_.isOpen() || assetId.isEmpty())
        return {};
    if (auto copy = variantPathOfType (assetId, "original_copy"); copy.isNotEmpty())
        return copy;
    return variantPathOfType (assetId, "source_reference");
}

std::vector<MediaVariant> MediaLibrary::getVariants (const juce::String& assetId) const
{
    std::vector<MediaVariant> result;
    if (! db_.isOpen() || assetId.isEmpty())
        return result;

    if (! variantsQuery_.isValid())
        variantsQuery_ = db_.prepare ("SELECT id, media_asset_id, variant_type, file_path, codec, sample_rate, channels, file_size, created_at FROM media_variants WHERE media_asset_id = ?1");
    auto& select = variantsQuery_;
    // The statement is shared between calls, and SQLite refuses to bind to one that has been
    // stepped but not reset.
    select.reset();
    select.bindText (1, assetId);
    while (select.step())
    {
        MediaVariant variant;
        // Only the length of the path is tested, not whether the file exists, so unlike
        // getPlayableFilePath this also lists variants whose file is gone.
        variant.file_path = select.columnText (3);
        // A path longer than any path here names no file: such a variant is
        // not there.
        if (! fitsPathLength (variant.file_path))
            continue;
        variant.id = select.columnText (0);
        variant.media_asset_id = select.columnText (1);
        variant.variant_type = select.columnText (2);
        variant.codec = select.columnText (4);
        variant.sample_rate = select.columnInt (5);
        variant.channels = select.columnInt (6);
        variant.file_size = select.columnInt64 (7);
        variant.created_at = juce::Time::fromISO8601 (select.columnText (8));
        result.push_back (std::move (variant));
    }
    select.reset();
    return result;
}

juce::String MediaLibrary::findAssetIdByVariantPath (const juce::String& filePath) const
{
    if (! db_.isOpen() || filePath.isEmpty())
        return {};
    // Matches the stored text exactly, so the caller must pass the path in the form in which it
    // was stored.
    auto select = db_.prepare ("SELECT media_asset_id FROM media_variants WHERE file_path = ?1 LIMIT 1");
    select.bindText (1, filePath);
    return select.step() ? select.columnText (0) : juce::String();
}

MediaLibrary::PathSnapshot MediaLibrary::snapshotResolvedPaths() const
{
    PathSnapshot snapshot;
    // Runs up to two queries and file checks per asset. The result is a separate copy that can be
    // read without the database or the cache. Assets without a key or a playable file are left
    // out; if several share a key, the last one in cache order that has a file wins.
    for (const auto& asset : assets_)
    {
        if (asset.source_path_key.isEmpty())
            continue;
        if (auto path = getPlayableFilePath (asset.id); path.isNotEmpty())
            snapshot.pathsByKey[asset.source_path_key] = path;
    }
    return snapshot;
}

int64_t MediaLibrary::mediaStorageBytes() const
{
    // Before the first openAt the media root is empty and is no directory, which gives 0.
    return mediaRoot_.isDirectory() ? folderBytes (mediaRoot_) : 0;
}

juce::File MediaLibrary::assetFolderFor (const juce::String& assetId, juce::Time importTime) const
{
    // juce::Time counts months from 0, hence the + 1: an import in March 2024 has month 2 and goes
    // to 2024/03/ followed by the asset id.
    return childFileWithin (mediaRoot_, juce::String (importTime.getYear()) + "/"
                                        + juce::String (importTime.getMonth() + 1).paddedLeft ('0', 2) + "/" + assetId);
}

void MediaLibrary::setReadinessListener (std::function<void (const juce::String&)> listener)
{
    readinessListener_ = std::move (listener);
}

void MediaLibrary::notifyAssetReady (const juce::String& assetId)
{
    // Runs the listener directly on the calling thread and does not check readiness itself; the
    // caller must have committed the asset first.
    if (readinessListener_)
        readinessListener_ (assetId);
}
} // namespace plinova
