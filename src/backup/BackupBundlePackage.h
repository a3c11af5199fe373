#pragma once

#include "backup/BackupBundleLimits.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova
{
class CancelToken;
class PackageArchiveReader;
class RealFolderHandle;
struct PendingRestoreJob;

// The backup bundle: one zip (".plinovapkg") holding every Set, the media
// library database, the library's copies of imported audio, the optimisation
// cache and an allowlisted part of the application settings, verified as a
// whole by its checksum manifest. Free-standing functions with plain records;
// each failure is a user-readable text in an out-parameter.
struct BackupBundlePackage
{
    static constexpr const char* packageType = "plinova.package.backup_bundle";
    static constexpr const char* manifestPath = "manifest.json";
    static constexpr const char* descriptorPath = "backup/backup.json";
    static constexpr const char* settingsPath = "settings/app-settings.json";
    static constexpr const char* mediaDatabasePath = "library/media.db";
    static constexpr const char* setsPrefix = "sets/";
    static constexpr const char* mediaFilesPrefix = "library/uploads/media/";
    static constexpr const char* cachePrefix = "cache/optimisation/";

    struct ManifestSummary
    {
        juce::String packageFormatVersion, packageType, packageId, backupName, exportedAt, appVersion;
        int setCount = 0;
        int skippedSetCount = 0;
        int cartCount = 0;
        int assignedCartCount = 0;
        int mediaFileCount = 0;
        int missingMediaFileCount = 0;
        int optimisationCacheFileCount = 0;
        int settingsKeyCount = 0;
        bool mediaDatabaseIncluded = false;
        bool mediaFilesIncluded = false;
        bool optimisationCacheIncluded = false;
    };

    struct Snapshot
    {
        struct SetFile
        {
            juce::File file;
            juce::String stableSetId, displayName, contentFingerprint;
        };

        juce::String backupName;
        std::vector<SetFile> sets;
        juce::File mediaDatabase;
        juce::File mediaUploadsFolder;
        juce::File optimisationCacheFolder;
        juce::StringPairArray appSettings;
    };

    struct ExportOptions
    {
        bool includeSets = true;
        bool includeMediaDatabase = true;
        bool includeMediaFiles = true;
        bool includeProcessingPreset = true;
        bool includeMidiBindings = true;
        bool includeAppSettings = true;
        bool includeOptimisationCache = true;
        juce::String notes;
    };

    struct ExportResult
    {
        juce::String packageId;
        int setCount = 0;
        int skippedSetCount = 0;
        int mediaFileCount = 0;
        int missingMediaFileCount = 0;
        int optimisationCacheFileCount = 0;
        int settingsKeyCount = 0;
        juce::int64 mediaBytes = 0;
        juce::int64 optimisationCacheBytes = 0;
        bool canceled = false;
    };

    struct FileRow
    {
        juce::String archivePath;
        juce::File stagedFile;
        juce::String sourcePath, stableSetId, displayName, contentFingerprint;
        juce::int64 sizeBytes = 0;
    };

    struct StageManifestEntry
    {
        juce::String path;
        juce::int64 sizeBytes = 0;
        juce::String sha256;
    };

    // The restore choices of a restore scheduled for the next start, and
    // what the running program restored before the relaunch (counted in the
    // status the next start shows).
    struct PendingRestoreWriteOptions
    {
        bool restoreSets = true;
        bool restoreMediaDatabase = true;
        bool restoreMediaFiles = true;
        bool restoreOptimisationCache = true;
        bool restoreAppSettings = true;
        int mediaFilesPrepared = 0;
        int optimisationCacheFilesPrepared = 0;
    };

    // Where a restore writes: the Sets folder, the media library database
    // (empty: none configured), the library's copied media, the optimisation
    // cache and the settings writer (empty: no settings target). With an
    // apply journal, every change is journaled first (RestoreApplyJournal)
    // and the settings file the writer changes is copied aside before it.
    struct RestoreTargets
    {
        juce::File setsFolder;
        juce::File mediaDatabase;
        juce::File mediaUploadsFolder;
        juce::File optimisationCacheFolder;
        std::function<bool (const juce::StringPairArray&)> applySettings;
        juce::File applyJournal;
        juce::File settingsFile;
        // The free space every drive written to must have (bundleLimits()).
        BundleLimits limits = bundleLimits();
    };

    // Which parts of a plan an apply installs. `preparesScheduledRestore`:
    // the files go in ahead of a restore that the next start completes, so
    // the apply's journal is not committed; it belongs to that restore once
    // the pending-restore marker is written (RestoreApplyJournal::release).
    // The "placed earlier" counts (files such a preparation placed) are added
    // to the result, which then counts the whole restore.
    struct ApplyOptions
    {
        bool restoreSets = true;
        bool restoreMediaDatabase = true;
        bool restoreMediaFiles = true;
        bool restoreOptimisationCache = true;
        bool restoreAppSettings = true;
        bool preparesScheduledRestore = false;
        int mediaFilesPlacedEarlier = 0;
        int optimisationCacheFilesPlacedEarlier = 0;
    };

    struct RestoredSet
    {
        juce::File file;
        juce::String stableSetId, displayName, contentFingerprint, sourcePath;
    };

    struct ImportResult
    {
        int setsRestored = 0;
        int mediaFilesRestored = 0;
        int optimisationCacheFilesRestored = 0;
        juce::uint32 settingsKeysRestored = 0;
        bool mediaDatabaseRestored = false;
        bool canceled = false;
        std::vector<RestoredSet> restoredSets;
        // Recorded paths of the restored Sets and media database now naming
        // the restored copies, and those naming a file that neither the
        // bundle carried nor this machine has.
        int pathsRewritten = 0;
        juce::StringArray missingMediaPaths;
    };

    // A verified bundle unpacked into a private staging folder. The plan owns the
    // folder: drop a plan without restoring it through discardStaging(); the
    // destructor leaves the folder (a restore at the next start relies on it).
    struct ImportPlan
    {
        juce::File packageFile;
        juce::File stagingFolder;
        ManifestSummary summary;
        bool verified = false;
        bool mediaDatabaseStaged = false;
        juce::File stagedMediaDatabase;
        std::vector<FileRow> sets, mediaFiles, optimisationCacheFiles;
        juce::StringPairArray settings { true }; // keys compare without case
        // The archive path of every media file the bundle carries, restored by
        // this plan or not (a restore finished at the next start finds them
        // placed by the program that scheduled it).
        juce::StringArray carriedMediaPaths;

        // stagingFolder/archivePath; empty without a staging folder or for an unsafe path.
        juce::File stagedFileFor (const juce::String& archivePath) const;
        void discardStaging();

        // Every staged file the chosen restore needs, with its size and SHA-256.
        bool buildStageManifest (const PendingRestoreWriteOptions& options, std::vector<StageManifestEntry>& entries,
                                 juce::String& error) const;
        bool addStageManifestEntry (const juce::String& archivePath, std::vector<StageManifestEntry>& entries,
                                    juce::String& error) const;
    };

    // Format (manifest, checksum list, settings payload).
    static bool readManifest (const juce::File& package, ManifestSummary& summary, juce::String& error);
    static bool readChecksumPaths (const juce::File& package, juce::StringArray& paths, juce::String& error);
    // One row of the restore descriptor's "sets", "media_files" or "optimisation_cache_files"
    // (missing texts read as empty, a missing size as 0); the staged file is left empty.
    static FileRow readDescriptorRow (const juce::var& row);
    static juce::StringPairArray collectSettingsPayload (const juce::StringPairArray& current,
                                                         const ExportOptions& options);
    static juce::String encodeSettingsPayload (const juce::StringPairArray& values);
    static bool parseSettingsPayload (const juce::String& text, juce::StringPairArray& values, juce::String& error);

    // Consistent copies of live databases and checks of copied ones.
    static bool copySetFileForBackup (const juce::File& setFile, const juce::File& target, juce::String& error);
    static bool copyMediaDatabaseForBackup (const juce::File& mediaDatabase, const juce::File& target,
                                            juce::String& error);
    // A database a bundle brings is also held against the program's own
    // schema (OwnSchema): a trigger, a view, a CHECK constraint, a generated
    // column, a DEFAULT expression or a table or index the program does not
    // make would run inside its own statements, so such a file is refused,
    // naming what it holds, before anything is restored.
    static bool validateMediaDatabaseFile (const juce::File& file, juce::String& error);
    static bool validateSetDatabaseFile (const juce::File& file, juce::String& error);
    static bool countSetCarts (const juce::File& setFile, int& cartCount, int& assignedCartCount);

    // Export. A bundle the restore would refuse by `limits` (the same rule,
    // bundleLimits()) is refused with the restore's reason once its entries
    // are known, before anything is hashed or written.
    //
    // The media uploads and the optimisation cache are walked through their
    // folders' descriptors (RealFolderHandle): only regular files travel,
    // never anything through a link (a link or a pipe is left out, logged).
    // The cache is derived data that the program's own writer changes at any
    // time, so each cache file is opened once, when it is listed, and the
    // file so opened is kept in the export's staging folder (a second name
    // for it, or a copy on another drive): what is hashed is what is written.
    // A cache file gone or replaced by something else before it is opened is
    // left out and logged (a restore rebuilds it), and the writer's
    // unfinished temporary files (hidden names) are not taken. A media file
    // that cannot be read is an error naming the file and the cause.
    static bool exportBundle (const juce::File& destination, const Snapshot& inventory, const ExportOptions& options,
                              ExportResult& result, juce::String& error, double* progress, const CancelToken& cancel,
                              const std::function<void (const juce::String&)>& stage,
                              const BundleLimits& limits = bundleLimits());
    // Tests only: called on the exporting thread with each folder of the
    // media uploads and the cache once its names are read, before its files
    // are taken (a test changes the folder there). An empty function removes it.
    static void setFolderListedHookForTesting (std::function<void (const juce::File&)> hook);
    static bool finalizeVerifiedPackageFile (const juce::File& verifiedTemp, const juce::File& destination,
                                             juce::String& error,
                                             std::function<bool (const juce::File&, const juce::File&)> move);

    // Import.
    // A bundle is held to the rule of bundleLimits() (what the restore reads
    // whole, the free space of the staging root's drive with room to spare)
    // by its entries' declared sizes, before it is verified or anything is
    // staged. It is staged only in a real folder of the profile (the staging
    // root, <profile>/staging/backup-import, and each folder above it up to
    // the profile no link): through a link the staged copy would be left in
    // another place. The plan's staging folder is made private and opened
    // once; every entry is written through that opening and the databases
    // and settings are checked as read back through it. A staging folder
    // moved or replaced while the bundle was staged fails the plan.
    static bool buildImportPlan (const juce::File& package, const juce::File& stagingRoot, ImportPlan& plan,
                                 juce::String& error, double* progress, const CancelToken& cancel,
                                 const std::function<void (const juce::String&)>& stage,
                                 const BundleLimits& limits = bundleLimits());
    // Extracts an entry to `relativePath` below the open staging folder:
    // every folder on the way made and opened through the one above it, the
    // file created new, never through a link.
    static bool stageZipEntry (PackageArchiveReader& archive, int entryIndex, const RealFolderHandle& stagingFolder,
                               const juce::String& relativePath, const CancelToken& cancel, juce::String& error);

    // The failure to write a staging file, with its cause: a full drive (the
    // system's "no space" error, or a write cut short with `freeBytes`, the
    // drive's free bytes, below a block) is named as such; otherwise the
    // system's reason follows when there is one.
    static juce::String describeStagingWriteFailure (const juce::File& target, const juce::String& systemReason,
                                                     juce::int64 freeBytes);

    // Rebuilds a plan from a pending restore's staging folder alone, after proving
    // nothing in it changed since the restore was scheduled.
    static bool buildImportPlanFromPendingStaging (const PendingRestoreJob& job, const juce::File& safeStagingRoot,
                                                   ImportPlan& plan, juce::String& error);

    // Restore: installs a staged plan into the targets; any failure puts the
    // profile back as it was. Before anything is written, every drive the
    // chosen parts go to must hold them with the targets' keepFreeBytes to
    // spare (describeRestoreSpaceRefusal). The paths the restored Sets and media database
    // recorded for files the bundle carried are pointed at the restored
    // copies. With an apply journal in the targets, a crash is undone or
    // finished at the next start; on success the journal stays (committed)
    // until the caller's RestoreApplyJournal::complete.
    static bool applyImportPlan (const ImportPlan& plan, const RestoreTargets& targets, ImportResult& result,
                                 juce::String& error, const CancelToken& cancel, ApplyOptions options);

    // The pending-restore marker.
    static bool writePendingRestoreJob (const juce::File& markerFile, const ImportPlan& plan, juce::String& error,
                                        PendingRestoreWriteOptions options);
    // The same with the stage manifest already built (hashing a large
    // media.db takes longer than the message thread may stall, so the
    // relaunch route builds it on the package worker).
    static bool writePendingRestoreJobWithManifest (const juce::File& markerFile, const ImportPlan& plan,
                                                    const std::vector<StageManifestEntry>& stageManifest,
                                                    juce::String& error, PendingRestoreWriteOptions options);
    static bool readPendingRestoreJob (const juce::File& markerFile, PendingRestoreJob& job, juce::String& error);

    // Applies a marker's restore: rebuilds the plan from its staging folder (or
    // the bundle), applies it and removes the staging folder whatever happens.
    static bool applyPendingRestoreJob (const PendingRestoreJob& job, const juce::File& stagingRoot,
                                        const RestoreTargets& targets, ImportResult& result, juce::String& error,
                                        const CancelToken& cancel, double* progress,
                                        const std::function<void (const juce::String&)>& onStage);
};

// "staging/backup-import" in the app-data folder: the only place import plans unpack to.
juce::File backupImportStagingRoot();

// Deletes an import's staging folder and then its staging root when that is
// left empty, so no empty folder stays behind after a restore; through the
// folders opened from the profile down (RealFolderHandle), never through a
// link (the reason is logged).
void removeBackupStagingFolder (const juce::File& stagingFolder);

// Whether a clean-up may remove `stagingFolder` as an import's staging
// folder: one below `stagingRoot` (<profile>/staging/backup-import) with no
// symbolic link between it and the profile (see RealFolderHandle::open). The
// reason is logged when it may not.
bool isRemovableBackupStaging (const juce::File& stagingFolder, const juce::File& stagingRoot);
} // namespace plinova
