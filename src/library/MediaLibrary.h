#pragma once

#include "library/AssetLookupIndex.h"
#include "library/CuePadReadiness.h"
#include "library/IMediaDatabaseClient.h"
#include "library/LibraryFolderRow.h"
#include "library/MediaAsset.h"
#include "library/MediaLibraryHelpers.h"
#include "library/RejectedMediaRecord.h"
#include "model/DeckMarker.h"
#include "model/DeckQueueRow.h"
#include "model/SQLiteDatabase.h"
#include "analysis/ImportAudioAnalysis.h"
#include "analysis/IngestAnalysisLibrary.h"
#include "analysis/WaveformStore.h"
#include "platform/CancelToken.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace plinova
{
// One cue pad that uses an asset, as handed to replaceSetMediaUsage.
struct SetMediaUsageEntry
{
    juce::String mediaAssetId;
    juce::String stableBankId;
    juce::String bankName;
    int32_t slot = 0;
};

// One set_media_usage row as read.
struct SetMediaUsageRow
{
    juce::String media_asset_id;
    juce::String stable_set_id;
    juce::String set_name;
    juce::String set_path;
    juce::String stable_bank_id;
    juce::String bank_name;
    int32_t slot = 0;
};

// One Set that uses an asset, with the distinct Bank names in the order met.
struct SetUsageSummary
{
    juce::String stableSetId;
    juce::String setName;
    juce::String setPath;
    juce::StringArray bankNames;
};

// A tombstone whose asset no Set and no deck queue row names any more.
struct TombstoneRecord
{
    juce::String assetId;
    juce::String assetDir;
};

// The values a READY cue_meta publish writes.
struct CueMetaRow
{
    juce::String mediaKey;
    juce::String mediaAssetId;
    int64_t srcFrames = 0;
    double srcRate = 0.0;
    int32_t channels = 0;
    double lufs = -200.0;
    int64_t autoTrimStart = 0;
    int64_t autoTrimEnd = -1;
    bool seekSafe = true;
    int32_t metaVersion = 2;
};

// The blobs of a cue_meta row: seeker, overview and detail payloads.
struct CueMetaBlobs
{
    juce::MemoryBlock peaksLo;
    juce::MemoryBlock peaksHi;
    juce::MemoryBlock mini;
    juce::MemoryBlock thumb;
};

// The trims of a coherent READY cue_meta row.
struct ReadyCueMetaTrims
{
    int32_t autoTrimStartMs = 0;
    int32_t autoTrimEndMs = -1;
    int32_t durationMs = 0;
    int32_t headTrimMs = 0;
    int32_t tailTrimMs = 0;
};


// One stored output of an analysis producer.
using AnalysisOutputRow = IngestAnalysisResultRow;

// The complete-analysis test over separate values.
bool hasCompleteAnalysisValues (int32_t durationMs, int32_t sampleRate, int32_t channels, int64_t frames, bool analysisOk,
                                float lufs, size_t overviewBytes, size_t seekerBytes, size_t detailBytes);

// The program's one media library: media.db, the media root with the
// library's copies, and the in-memory asset cache with its look-ups.
//
// Message thread only: every database write of the library happens there,
// through the one connection db_. Failures are values: bool, empty text or a
// result record, with the reason in lastError().
class BackgroundWalCheckpointer;

class MediaLibrary : public juce::ChangeBroadcaster, public WaveformStore, public IngestAnalysisLibrary
{
public:
    static constexpr int schemaVersion = 12;

    // Key to canonical path of the asset's playable file; taken on the message
    // thread, read by worker threads.
    struct PathSnapshot
    {
        std::map<juce::String, juce::String> pathsByKey;
    };

    struct ResetResult
    {
        bool ok = false;
        int32_t assetFoldersRemoved = 0;
        bool databaseDeleted = false;
        juce::String error;
    };

    struct OrphanCleanupResult
    {
        int32_t foldersRemoved = 0;
        int64_t bytesReclaimed = 0;
        int64_t bytesRemaining = 0;
    };

    // A file staged for import off the message thread: self-contained, it
    // touches neither the database nor the cache until committed.
    struct StagedImport
    {
        bool ok = false;
        bool ownsFiles = true;
        juce::String assetId;
        juce::File assetFolder;
        juce::File stagedFile;
        juce::String sourcePath;
        juce::String originalFilename;
        juce::String sourcePathKey;
        juce::String parentFolderPath;
        juce::String title;
        juce::String codec;
        int32_t durationMs = 0;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int64_t frames = 0;
        int64_t sourceSizeBytes = 0;
        juce::Time sourceModified;   // the source's modification time when staging began
        juce::Time importTime;
        bool analysisOk = false;
        float lufs = -200.0f;
        float truePeakDb = 0.0f;
        bool autoTrimValid = false;
        int32_t autoTrimStartMs = 0;
        int32_t autoTrimEndMs = -1;
        bool deferredAnalysis = false;
        juce::MemoryBlock overviewPayload;
        juce::MemoryBlock seekerPayload;
        juce::MemoryBlock detailPayload;
        juce::String fingerprint;
        // Why the file cannot be staged or admitted, for the log; empty when
        // nothing went wrong.
        juce::String rejectionReason;

        bool hasCompleteAnalysis() const;
        // 2 READY, 1 DEFERRED, 0 REJECTED.
        int admissionClass() const;
        bool isCuePadAssignable() const;
    };

    struct StagedCommitResult
    {
        int32_t committed = 0;
    };

    struct FolderImportCounts
    {
        int32_t imported = 0;
        int32_t alreadyPresent = 0;
        int32_t failed = 0;
    };

    struct PhaseTimings
    {
        int64_t preflight = 0, readerOpen = 0, metadata = 0, mpegScan = 0, wavLength = 0, decodePass = 0, fingerprint = 0, pack = 0;
        int32_t readerOpens = 0;
        int32_t fullFileReads = 0;
    };

    // One file decoded for a library re-analysis.
    struct ReanalysisDecode
    {
        int32_t status = 2; // 0 analysed, 1 length unknown, 2 failed
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t durationMs = 0;
        int64_t frames = 0;
        bool loudnessMeasured = false;
        float lufs = -200.0f;
        float truePeak = 0.0f;
        bool autoTrimDone = false;
        int32_t autoTrimStartMs = 0;
        int32_t autoTrimEndMs = -1;
        juce::String fingerprint;
        juce::MemoryBlock overviewPayload, seekerPayload, detailPayload;
        PhaseTimings phaseTimings;
    };

    // What a re-analysis writes back.
    struct RecomputedAnalysis
    {
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t durationMs = 0;
        int64_t frames = 0;
        bool loudnessMeasured = false;
        float lufs = -200.0f;
        float truePeak = 0.0f;
        bool analysisComplete = false;
        int32_t autoTrimStartMs = 0;
        int32_t autoTrimEndMs = -1;
        juce::String fingerprint;
        juce::MemoryBlock overviewPayload, seekerPayload, detailPayload;
    };

    MediaLibrary();
    ~MediaLibrary() override;

    MediaLibrary (const MediaLibrary&) = delete;
    MediaLibrary& operator= (const MediaLibrary&) = delete;

    // --- life ---------------------------------------------------------------
    // A media root chosen by the user (the setting "mediaUploadsPath"); takes
    // effect at the next openAt or resetLibrary. media.db stays in the root
    // folder whatever the media root.
    void setMediaRootOverride (const juce::File& folder);

    // openAt of the app-data folder.
    bool open();
    // Creates the root and the media root, opens root/media.db, brings it to
    // the current schema and loads the cache. A failed schema step or cache
    // load closes the connection again.
    bool openAt (const juce::File& rootFolder);
    bool close();
    // The program's end: the database's background log checkpoints stop
    // (its commits checkpoint for themselves again), a checkpoint in
    // progress waited for within `timeoutMs`; false when it still runs then
    // (left running on a connection of its own).
    bool stopCheckpointsWithin (int timeoutMs);

    // Reset Library: closes the library (and every other connection of this
    // process to media.db), deletes the asset folders, the database and its
    // side files, and reopens an empty library.
    ResetResult resetLibrary();

    // Lets go of media.db so that a restore can replace it: closes every
    // connection of this process, then checks (every 10 ms until the time-out;
    // 0 means one attempt) that no other process holds the file.
    bool releaseForBackupRestore (juce::String& errorOut, int timeoutMs);

    // Other holders of a connection to media.db (the preload planner's
    // runtime): they close it when the library lets go of the file and
    // reopen it after a reset. Not owned.
    void addDatabaseClient (IMediaDatabaseClient* client);
    void removeDatabaseClient (IMediaDatabaseClient* client);

    // --- schema -------------------------------------------------------------
    // Brings the open database to the current version. On failure the reason
    // is in lastError().
    bool ensureSchema();

    // --- accessors ----------------------------------------------------------
    bool isOpen() const noexcept { return db_.isOpen(); }
    juce::File getMediaRoot() const { return mediaRoot_; }
    juce::File getDatabaseFile() const { return databaseFile_; }
    SQLiteDatabase& getDatabase() noexcept { return db_; }
    const std::vector<MediaAsset>& getAssets() const noexcept { return assets_; }
    juce::String lastError() const { return lastError_; }
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager_; }

    // --- cache and look-ups -------------------------------------------------
    // Rereads every media_assets row (by import time, then id) and sends a
    // change message.
    bool loadAssets();

    // The pointers point into the cache and stay valid only until the cache
    // next changes (a commit, removal, reload, close or reset): copy what you keep.
    const MediaAsset* findAsset (const juce::String& assetId) const;
    const MediaAsset* findAssetBySourcePathKey (const juce::String& key) const;
    const MediaAsset* findAssetBySourcePath (const juce::String& path) const;

    // The asset's original_copy file when it exists, else its
    // source_reference file when that exists, else empty.
    juce::String getPlayableFilePath (const juce::String& assetId) const;
    // Every variant row of the asset, in stored order; empty for an empty id
    // or a closed library.
    std::vector<MediaVariant> getVariants (const juce::String& assetId) const;
    juce::String findAssetIdByVariantPath (const juce::String& filePath) const;
    PathSnapshot snapshotResolvedPaths() const;
    int64_t mediaStorageBytes() const;
    // media root / year / two-digit month / asset id, in local time.
    juce::File assetFolderFor (const juce::String& assetId, juce::Time importTime) const;

    // Called after an asset was committed READY; an empty function clears it.
    void setReadinessListener (std::function<void (const juce::String&)> listener);
    void notifyAssetReady (const juce::String& assetId);

    // --- removal and tombstones ---------------------------------------------
    bool removeAsset (const juce::String& assetId, bool deleteFiles);
    bool tombstoneAsset (const juce::String& assetId);
    bool isTombstoned (const juce::String& assetId) const;
    juce::StringArray listTombstonedAssetIds() const;
    std::vector<TombstoneRecord> listReapableTombstones() const;
    bool deleteTombstone (const juce::String& assetId);
    int32_t removeAssetsUnderFolder (const juce::String& folderPath, bool deleteFiles);
    // Deletes year/month/media_<12 hex> folders that belong to no asset and
    // no tombstone. Nothing else under the media root is touched.
    OrphanCleanupResult cleanupOrphanedAssetFolders();

    // --- Set media usage ----------------------------------------------------
    bool replaceSetMediaUsage (const juce::String& stableSetId, const juce::String& setName,
                               const juce::String& setPath, const std::vector<SetMediaUsageEntry>& entries);
    bool clearSetMediaUsage (const juce::String& stableSetId);
    bool clearAssetUsage (const juce::String& assetId);
    std::vector<SetMediaUsageRow> listAssetUsage (const juce::String& assetId) const;
    std::vector<SetUsageSummary> summariseAssetUsageBySet (const juce::String& assetId) const;

    // --- deck queue ---------------------------------------------------------
    bool loadDeckQueue (std::vector<DeckQueueRow>& out) const;
    // Rewrites the whole queue, positions renumbered from 0; rows without an
    // asset id are skipped.
    bool saveDeckQueue (const std::vector<DeckQueueRow>& rows);
    bool isAssetInDeckQueue (const juce::String& assetId) const;

    // --- cue-pad readiness --------------------------------------------------
    bool isAssetCuePadReady (const juce::String& assetId) const;
    // The assets whose source_path_key is one of the keys (every asset for an
    // empty list), with their readiness and variants, ordered by id.
    bool readCuePadSnapshot (const juce::StringArray& sourcePathKeys, std::vector<CuePadSnapshotRow>& out) const;
    bool readCuePadSnapshot (std::vector<CuePadSnapshotRow>& out) const;

    // --- import staging and commit -----------------------------------------
    // Any thread: copies the source under the media root and analyses it.
    StagedImport stageImport (const juce::File& source, const juce::String& parentFolderPath, const CancelToken& token) const;
    // Any thread: a file already in its final place; never copied, moved or deleted.
    StagedImport stageExistingFile (const juce::File& localFile, const juce::String& originalSourcePath,
                                    const juce::String& parentFolderPath, const CancelToken& token,
                                    const juce::String& originalFileName, const juce::String& preferredTitle) const;
    juce::String commitStagedImport (const StagedImport& staged);
    void commitStagedImports (const std::vector<StagedImport>& items, StagedCommitResult& result);
    static bool discardStagedImport (StagedImport& staged);
    static void discardStagedFiles (StagedImport staged);
    // Sets a rejected staged copy aside in today's "bad media" folder and
    // returns where it is; a source already set aside unchanged (its record,
    // RejectedMediaRecord.h) keeps that copy and the staged one is not moved.
    // juce::File() when nothing could be set aside.
    juce::File quarantineRejectedFile (const juce::File& stagedFile, const juce::String& originalName,
                                       const RejectedSource& source = {});
    bool storeWaveform (const juce::String& assetId, const juce::String& fingerprint, WaveformResolution resolution,
                        int32_t sampleRate, int32_t durationMs, const juce::MemoryBlock& payload, const juce::String& timestamp);

    // --- direct import and registration ---------------------------------------
    juce::String importFile (const juce::File& source, const juce::String& parentFolderPath);
    FolderImportCounts importFolder (const juce::File& folder);
    juce::String registerExistingFile (const juce::File& localFile, const juce::String& originalSourcePath,
                                       const juce::String& parentFolderPath, const juce::String& originalFileName,
                                       const juce::String& preferredTitle);
    int32_t removeAssetsDeletingFiles (const juce::StringArray& assetIds);

    // --- waveforms, cue meta and analysis -------------------------------------
    bool loadWaveform (const juce::String& assetId, WaveformResolution resolution, MediaWaveformRow& out) const override;
    bool storeBackfilledWaveforms (const juce::String& assetId, const juce::String& fingerprint, int32_t sampleRate,
                                   int32_t durationMs, const juce::MemoryBlock& overview, const juce::MemoryBlock& seeker,
                                   const juce::MemoryBlock& detail) override;
    bool deleteWaveforms (const juce::String& assetId) override;
    // The file PlaybackMediaResolver picks for the asset.
    std::optional<juce::File> resolvePlayableFile (const juce::String& assetId) const override;
    static ReanalysisDecode decodeForReanalysis (const juce::File& file);
    bool applyRecomputedAnalysis (const juce::String& assetId, const RecomputedAnalysis& analysis);
    bool publishPendingCueMeta (const juce::String& mediaKey, const juce::String& assetId);
    bool publishReadyCueMeta (const CueMetaRow& row, const CueMetaBlobs& blobs, bool notify);
    bool setCueMetaStatus (const juce::String& mediaKey);
    bool readCueMetaBlobs (const juce::String& mediaKey, CueMetaBlobs& out) const;
    bool readReadyCueMeta (const juce::String& assetId, ReadyCueMetaTrims& out) const;
    bool publishAnalysisReady (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                               int32_t outputClass, const juce::String& scalarJson, const juce::String& regionsJson,
                               const juce::String& artifactPath) override;
    bool publishAnalysisFailed (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                int32_t outputClass, const juce::String& error) override;
    bool publishAnalysisCanceled (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                  int32_t outputClass, const juce::String& error) override;
    bool readAnalysisScalar (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion, AnalysisOutputRow& out) const override;
    bool readAnalysisRegions (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion, AnalysisOutputRow& out) const override;
    // Only while the stored path still resolves (a directory with a matching
    // manifest; for the stems producer nothing else).
    bool readAnalysisArtifact (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion, AnalysisOutputRow& out) const override;
    // True while the result's media path is the file of one of the asset's
    // variants with the size and modification time captured at queueing.
    bool isAnalysisInputCurrent (const IngestAnalysisResult& result) const override;
    // --- library folders and cue markers -------------------------------------
    // Folder names are stored trimmed and compared without regard to case.
    // Operations that change something send the change message.
    std::vector<LibraryFolderRow> listLibraryFolders() const;
    juce::String createLibraryFolder (const juce::String& name);
    // The base (or "Imported Folder"), else the base followed by " (1)" ...
    // " (999)": the first name that is free.
    juce::String createUniqueLibraryFolder (const juce::String& baseName);
    bool renameLibraryFolder (const juce::String& folderId, const juce::String& newName);
    bool deleteLibraryFolder (const juce::String& folderId);
    bool setLibraryFolderPosition (const juce::String& folderId, int32_t position);
    // Numbers of memberships added or removed; all-or-nothing per call.
    int32_t addAssetToLibraryFolder (const juce::String& folderId, const juce::StringArray& assetIds);
    int32_t removeAssetFromLibraryFolder (const juce::String& folderId, const juce::StringArray& assetIds);
    juce::StringArray listLibraryFolderMembers (const juce::String& folderId) const;
    juce::StringArray listFoldersOfAsset (const juce::String& assetId) const;

    // Higher marker types first, then hot indexes ascending.
    std::vector<deck::DeckMarker> loadCueMarkers (const juce::String& assetId) const;
    // Replaces the marker's (asset, type, hot index) slot in one transaction
    // and sets the marker's id; a failed insert keeps the old marker.
    bool saveCueMarker (deck::DeckMarker& marker);
    bool deleteCueMarker (int64_t markerId);

private:
    // Probe and analysis of a staged or registered file.
    static void probeAndAnalyse (StagedImport& staged, const juce::File& file, juce::AudioFormatManager* manager,
                                 const CancelToken& token);
    void stampParentFolder (const juce::String& assetId, const juce::String& parentFolderPath);
    void removeCachedAsset (const juce::String& assetId);
    juce::String failImportTxn (const juce::String& text);
    // The asset row, its two variants, its waveforms and its cue_meta row
    // inside the caller's transaction; empty on success, else the failure's
    // text (the connection's error follows it).
    juce::String writeAssetRows (const StagedImport& staged, int admission, const juce::String& timestamp,
                                 const juce::String& pendingFailure);
    bool publishAnalysis (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                          int32_t status, int32_t outputClass, const juce::String& scalarJson,
                          const juce::String& regionsJson, const juce::String& artifactPath, const juce::String& error,
                          const juce::String& label);
    bool readAnalysisRow (const char* sql, const juce::String& assetId, const juce::String& producerId,
                          int32_t producerVersion, AnalysisOutputRow& out) const;

    bool failWith (const juce::String& message);
    // failWith the message followed by the connection's error, then rolls
    // the open transaction back; false.
    bool failAndRollBack (const juce::String& message);
    bool closeConnection();
    void clearCache();
    void rebuildIndexes();
    void notifyClientsClosing();
    void notifyClientsReopened();
    bool removeAssetRows (const juce::String& assetId, bool tombstone, juce::File& folder);
    bool deleteRowsMatching (const char* sql, const juce::String& key);
    bool hasRowMatching (const char* sql, const juce::String& key) const;
    juce::String variantPathOfType (const juce::String& assetId, const juce::String& type) const;
    // True when no other folder than ownId has the (trimmed) name; a check
    // that cannot run answers false.
    bool isLibraryFolderNameFree (const juce::String& trimmedName, const juce::String& ownId) const;
    int32_t countLibraryFolderMembers (const juce::String& folderId) const;
    int32_t changeLibraryFolderMembers (const char* sql, bool bindsTime, const juce::String& folderId, const juce::StringArray& assetIds);

    juce::File mediaRoot_;
    juce::File databaseFile_;
    juce::File mediaRootOverride_;
    juce::File rootFolder_;
    // Reads of a const library still prepare statements on the connection.
    mutable SQLiteDatabase db_;
    // Runs db_'s log checkpoints off the committing thread.
    std::unique_ptr<BackgroundWalCheckpointer> checkpointer_;
    juce::AudioFormatManager formatManager_;
    std::vector<MediaAsset> assets_;
    juce::String lastError_;
    std::function<void (const juce::String&)> readinessListener_;

    // Look-up indexes beside the ordered cache: text to cache position, the
    // first entry for each text.
    AssetLookupIndex indexById_ { &MediaAsset::id };
    AssetLookupIndex indexByKey_ { &MediaAsset::source_path_key };
    AssetLookupIndex indexBySourcePath_ { &MediaAsset::original_source_path };

    // The statement of the hottest read, kept prepared while the library is open.
    mutable SQLiteStatement variantsQuery_;

    std::vector<IMediaDatabaseClient*> databaseClients_;
};
} // namespace plinova
