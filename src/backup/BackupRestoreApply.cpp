#include "backup/BackupRestoreApply.h"

#include "backup/RestoredPathRewrite.h"
#include "library/MediaLibraryOwnSchema.h"
#include "model/SetFileSchema.h"
#include "packages/PackageIntegrity.h"
#include "platform/CancelToken.h"
#include "platform/ChildFileWithin.h"
#include "platform/RealFolderHandle.h"
#include "platform/RegularFileCopy.h"
#include "platform/Utf8Text.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace plinova
{
namespace restoreapply
{
constexpr const char* canceledText = "Backup import canceled";
constexpr const char* setExtension = ".plinova";
constexpr const char* fallbackSetName = "restored.plinova";

juce::File rollbackNameFor (const juce::File& target)
{
    return siblingFileWithin (target, target.getFileName() + ".rollback-" + juce::Uuid().toDashedString());
}

// A plain rename: the file stays the same inode, so an open handle elsewhere
// keeps pointing at it and nothing is copied.
bool moveFile (const juce::File& from, const juce::File& to)
{
    std::error_code ec;
    std::filesystem::rename (from.getFullPathName().toStdString(), to.getFullPathName().toStdString(), ec);
    return ! ec;
}

// Copies a whole file (copy_file_range where it can), both opened as
// regular files only: a FIFO swapped in for a staged file or a target is
// refused, never waited on. `why` (optional) gets the reason for a failure
// ("No space left on device").
bool copyWholeFile (const juce::File& from, const juce::File& to, juce::String* why = nullptr)
{
    juce::String reason;
    const bool copied = copyRegularFile (from, to, reason);
    if (! copied && why != nullptr)
        *why = reason;
    return copied;
}

// Creates `folder` and records each folder it had to make, outermost first,
// so a rollback removes them again (only while they are empty). `error` is
// set only when the journal could not be written.
bool createRestoreFolder (const juce::File& folder, RestoreRollbackList& rollback, juce::String& error)
{
    std::vector<juce::File> missing;
    for (auto f = folder; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
        missing.push_back (f);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (! rollback.announce ({ *it, {}, false }, error))
            return false;
    if (! folder.createDirectory())
        return false;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        rollback.entries.push_back ({ *it, {}, false });
    return true;
}

// Whether the apply may replace and move files in each folder it writes to
// that lies in the profile (the folder of the apply's journal): none of them
// may be reached through a symbolic link, or nothing is touched (the rule's
// line names the link). A folder not made yet counts by the nearest one that
// is there; folders outside the profile are where the settings put them.
bool restoreFoldersAreReal (const juce::Array<juce::File>& folders, const juce::File& profile, juce::String& error)
{
    for (auto folder : folders)
    {
        if (folder == juce::File() || (folder != profile && ! folder.isAChildOf (profile)))
            continue;
        while (folder != profile && ! folder.exists() && ! folder.isSymbolicLink())
            folder = folder.getParentDirectory();
        if (! RealFolderHandle::openToRemove (folder, profile, "Backup restore: the target folder").isOpen())
        {
            error = "Backup restore: " + folder.getFullPathName()
                    + " is reached through a symbolic link or is not a folder; nothing was restored.";
            return false;
        }
    }
    return true;
}

bool createRestoreFolderFor (const juce::File& target, RestoreRollbackList& rollback, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    error.clear();
    if (createRestoreFolder (folder, rollback, error))
        return true;
    if (error.isEmpty())
        error = "Could not create restore folder: " + folder.getFullPathName();
    return false;
}

// Copies the settings file aside before the settings writer changes it, so a
// start after a crash can put it back (the settings store keeps its file, so
// it is copied, not moved; the copy takes its name only once it is whole).
bool protectSettingsFile (const juce::File& settingsFile, RestoreRollbackList& rollback, juce::String& error)
{
    if (rollback.journal == nullptr || settingsFile == juce::File() || ! settingsFile.existsAsFile())
        return true;
    const RestoreRollbackEntry entry { settingsFile, rollbackNameFor (settingsFile), true };
    if (! rollback.announce (entry, error))
        return false;
    const juce::File partial (entry.rollbackFile.getFullPathName() + ".part");
    if (! copyWholeFile (settingsFile, partial) || ! moveFile (partial, entry.rollbackFile))
    {
        partial.deleteFile();
        error = "Could not protect existing restore target: " + settingsFile.getFullPathName();
        return false;
    }
    rollback.entries.push_back (entry);
    restoreStepReached();
    return true;
}

// Points the paths that the restored Sets and media database recorded on the
// machine that made the backup at the restored copies in this profile: every
// media file the bundle carried that now lies in the media folder, and every
// restored Set by the path it had there.
bool rewriteRecordedPaths (const BackupBundlePackage::ImportPlan& plan,
                           const BackupBundlePackage::RestoreTargets& targets,
                           BackupBundlePackage::ImportResult& result, juce::String& error)
{
    RestoredPathMap map;
    if (targets.mediaUploadsFolder != juce::File())
    {
        std::set<juce::String> carried (plan.carriedMediaPaths.begin(), plan.carriedMediaPaths.end());
        for (const auto& row : plan.mediaFiles)
            carried.insert (row.archivePath);
        const juce::String prefix (BackupBundlePackage::mediaFilesPrefix);
        for (const auto& archivePath : carried)
        {
            if (! archivePath.startsWith (prefix))
                continue;
            const auto relative = archivePath.substring (prefix.length());
            if (! packageIntegrity::isSafeRelativePath (relative))
                continue;
            const auto restored = childFileWithin (targets.mediaUploadsFolder, relative);
            if (restored != juce::File() && restored.existsAsFile())
                map.addMediaFile (relative, restored);
        }
    }
    for (const auto& set : result.restoredSets)
        map.addSetFile (set.sourcePath, set.file);

    std::vector<std::pair<juce::File, const OwnSchema*>> databases;
    for (const auto& set : result.restoredSets)
        databases.emplace_back (set.file, &SetFileSchema::own());
    if (result.mediaDatabaseRestored)
        databases.emplace_back (targets.mediaDatabase, &mediaLibrarySchema::own());
    // One list of missing paths for all of them.
    MissingPaths missing (result.missingMediaPaths);
    for (const auto& [database, own] : databases)
        if (! rewriteRestoredPaths (database, *own, map, result.pathsRewritten, missing, error))
            return false;
    // A Set restored without the library it was made with names assets this
    // profile's library may not hold: those carts go by their own files.
    std::set<juce::String> libraryAssets;
    if (readLibraryAssetIds (targets.mediaDatabase, libraryAssets))
    {
        int unbound = 0;
        for (const auto& set : result.restoredSets)
            if (! unbindAssetsThisLibraryLacks (set.file, libraryAssets, unbound, error))
                return false;
        if (unbound > 0)
            juce::Logger::writeToLog ("[backup.restore] carts bound to assets this library lacks now play their own "
                                      "files: " + juce::String (unbound));
    }
    // The first ones by name, then how many more: a Set may name thousands.
    constexpr int loggedMissingPaths = 50;
    for (int i = 0; i < juce::jmin (loggedMissingPaths, result.missingMediaPaths.size()); ++i)
        juce::Logger::writeToLog ("[backup.restore] media still missing after restore: "
                                  + escapedText (result.missingMediaPaths[i]));
    if (result.missingMediaPaths.size() > loggedMissingPaths)
        juce::Logger::writeToLog ("[backup.restore] media still missing after restore: "
                                  + juce::String (result.missingMediaPaths.size() - loggedMissingPaths) + " more");
    return true;
}

juce::String legalName (const juce::String& name)
{
    return juce::File::createLegalFileName (name);
}

bool hasSetExtension (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (setExtension);
}

// A name for a restored Set file in `folder`: made legal, without the leading
// dots that would hide it (".plinova" has no name left and gives none), and
// only a plain name that stays inside the folder ("~x" is a file named so).
// Empty when nothing usable is left.
juce::File visibleSetFileIn (const juce::File& folder, const juce::String& name)
{
    const auto visible = legalName (name).trimCharactersAtStart (".");
    if (visible.isEmpty())
        return {};
    const auto file = childFileWithin (folder, visible);
    if (file == juce::File() || file.getParentDirectory() != folder || file.getFileNameWithoutExtension().isEmpty())
        return {};
    return file;
}

// What the chosen parts of a plan write, and where: the staged files' own
// sizes (a descriptor's sizes are only claims), and the folders a prefixed
// group makes below its target folder.
std::vector<RestoreWrite> plannedWrites (const BackupBundlePackage::ImportPlan& plan,
                                         const BackupBundlePackage::RestoreTargets& targets,
                                         const BackupBundlePackage::ApplyOptions& options)
{
    const auto sizesOf = [] (const std::vector<BackupBundlePackage::FileRow>& rows)
    {
        std::vector<juce::int64> sizes;
        sizes.reserve (rows.size());
        for (const auto& row : rows)
            sizes.push_back (juce::jmax<juce::int64> (0, row.stagedFile.getSize()));
        return sizes;
    };
    // The folders below `folder` that hold a row and are not there yet.
    const auto newFoldersOf = [] (const std::vector<BackupBundlePackage::FileRow>& rows, const juce::String& prefix,
                                  const juce::File& folder)
    {
        std::set<juce::String> holding;
        for (const auto& row : rows)
            if (const auto relative = row.archivePath.fromFirstOccurrenceOf (prefix, false, false);
                relative.containsChar ('/'))
                holding.insert (relative.upToLastOccurrenceOf ("/", false, false));
        juce::int64 made = folder.isDirectory() ? 0 : 1;
        for (const auto& relative : holding)
            if (! childFileWithin (folder, relative).isDirectory())
                ++made;
        return made;
    };
    std::vector<RestoreWrite> writes;
    if (options.restoreSets)
        writes.push_back ({ targets.setsFolder, sizesOf (plan.sets), targets.setsFolder.isDirectory() ? 0 : 1 });
    if (options.restoreMediaDatabase && plan.mediaDatabaseStaged)
        writes.push_back ({ targets.mediaDatabase, { plan.stagedMediaDatabase.getSize() }, 0 });
    if (options.restoreMediaFiles)
        writes.push_back ({ targets.mediaUploadsFolder, sizesOf (plan.mediaFiles),
                            newFoldersOf (plan.mediaFiles, BackupBundlePackage::mediaFilesPrefix, targets.mediaUploadsFolder) });
    if (options.restoreOptimisationCache)
        writes.push_back ({ targets.optimisationCacheFolder, sizesOf (plan.optimisationCacheFiles),
                            newFoldersOf (plan.optimisationCacheFiles, BackupBundlePackage::cachePrefix,
                                          targets.optimisationCacheFolder) });
    return writes;
}

// Restores the rows of one prefixed group (media files or cache files).
bool restorePrefixedRows (const std::vector<BackupBundlePackage::FileRow>& rows, const juce::String& prefix,
                          const juce::File& folder, const juce::String& unsafeMessage, int& counter,
                          BackupBundlePackage::ImportResult& result, RestoreRollbackList& rollback,
                          juce::String& error, const CancelToken& cancel)
{
    // Joined to an empty folder a row would land below the file system root.
    if (! rows.empty() && folder == juce::File())
        return rollBackRestore (error, rollback, "Backup restore target folder is not configured.");
    for (const auto& row : rows)
    {
        const auto relative = row.archivePath.contains (prefix)
                                  ? row.archivePath.fromFirstOccurrenceOf (prefix, false, false)
                                  : juce::String();
        // A path JUCE reads as absolute ("~/.profile" is in the home folder)
        // or one that leaves the folder is refused like an unsafe one.
        const auto target = packageIntegrity::isSafeRelativePath (relative) ? childFileWithin (folder, relative)
                                                                            : juce::File();
        if (target == juce::File())
            return rollBackRestore (error, rollback, unsafeMessage + row.archivePath);
        if (cancel.isCanceled())
        {
            result.canceled = true;
            return rollBackRestore (error, rollback, canceledText);
        }
        juce::String reason;
        if (! restoreStagedFile (row.stagedFile, target, rollback, reason))
            return rollBackRestore (error, rollback, reason);
        ++counter;
    }
    return true;
}
} // namespace restoreapply

bool RestoreRollbackList::announce (const RestoreRollbackEntry& entry, juce::String& error)
{
    if (journal == nullptr || journal->record (entry))
        return true;
    error = "Could not write the backup restore journal: " + journal->file().getFullPathName() + " ("
            + journal->writeProblem() + ")";
    return false;
}

std::array<juce::File, 3> sqliteSidecarFiles (const juce::File& database)
{
    const auto path = database.getFullPathName();
    return { juce::File (path + "-wal"), juce::File (path + "-shm"), juce::File (path + "-journal") };
}

bool restoreStagedFile (const juce::File& staged, const juce::File& target, RestoreRollbackList& rollback,
                        juce::String& error)
{
    if (! staged.existsAsFile())
    {
        error = "Backup staged file is missing: " + staged.getFullPathName();
        return false;
    }
    if (! restoreapply::createRestoreFolderFor (target, rollback, error))
        return false;

    RestoreRollbackEntry entry { target, {}, false };
    if (target.existsAsFile())
    {
        entry.hadOriginal = true;
        entry.rollbackFile = restoreapply::rollbackNameFor (target);
    }
    if (! rollback.announce (entry, error))
        return false;
    if (entry.hadOriginal)
    {
        if (! restoreapply::moveFile (target, entry.rollbackFile))
        {
            error = "Could not protect existing restore target: " + target.getFullPathName();
            return false;
        }
        restoreStepReached();
    }

    target.deleteFile();
    juce::String why;
    if (restoreapply::copyWholeFile (staged, target, &why))
    {
        rollback.entries.push_back (entry);
        restoreStepReached();
        return true;
    }

    if (entry.hadOriginal && entry.rollbackFile.existsAsFile())
        restoreapply::moveFile (entry.rollbackFile, target);
    else if (target.existsAsFile())
        target.deleteFile();
    error = "Could not restore backup file: " + target.getFullPathName()
            + (why.isNotEmpty() ? ": " + why : juce::String());
    return false;
}

bool protectExistingRestoreTarget (const juce::File& target, RestoreRollbackList& rollback, juce::String& error)
{
    if (! target.existsAsFile())
        return true;
    if (! restoreapply::createRestoreFolderFor (target, rollback, error))
        return false;
    const RestoreRollbackEntry entry { target, restoreapply::rollbackNameFor (target), true };
    if (! rollback.announce (entry, error))
        return false;
    if (! restoreapply::moveFile (target, entry.rollbackFile))
    {
        error = "Could not protect existing restore target: " + target.getFullPathName();
        return false;
    }
    rollback.entries.push_back (entry);
    restoreStepReached();
    return true;
}

bool rollBackRestore (juce::String& error, RestoreRollbackList& rollback, const juce::String& message)
{
    juce::StringArray keptAs;
    for (auto it = rollback.entries.rbegin(); it != rollback.entries.rend(); ++it)
    {
        if (it->target.existsAsFile() || it->target.isDirectory())
            it->target.deleteFile(); // a folder this call made goes only when empty
        if (it->hadOriginal && it->rollbackFile.existsAsFile() && ! restoreapply::moveFile (it->rollbackFile, it->target))
        {
            keptAs.add (it->rollbackFile.getFullPathName());
            juce::Logger::writeToLog ("Backup restore: could not put back " + it->target.getFullPathName()
                                      + "; kept as " + it->rollbackFile.getFullPathName());
        }
    }
    rollback.entries.clear();
    // Everything this call touched is settled now (put back, or named below):
    // nothing is left for a later start to undo.
    if (rollback.journal != nullptr)
        rollback.journal->discard();
    error = message;
    if (! keptAs.isEmpty())
        error << "; " << keptAs.size() << " file(s) could not be put back (kept as " << keptAs.joinIntoString (", ")
              << ")";
    return false;
}

bool restoreSqliteDatabaseFile (const juce::File& staged, const juce::File& target, RestoreRollbackList& rollback,
                                juce::String& error)
{
    const auto sidecars = sqliteSidecarFiles (target);
    for (const auto& sidecar : sidecars)
        if (! protectExistingRestoreTarget (sidecar, rollback, error))
            return false;
    // Side files that SQLite makes for the new database from here on (a check
    // opening it, the path rewrite) go with it when the restore is undone:
    // beside the old database they would be replayed into it.
    for (const auto& sidecar : sidecars)
    {
        const RestoreRollbackEntry made { sidecar, {}, false };
        if (! rollback.announce (made, error))
            return false;
        rollback.entries.push_back (made);
    }
    if (! restoreStagedFile (staged, target, rollback, error))
        return false;
    for (const auto& sidecar : sidecars)
    {
        sidecar.deleteFile();
        if (sidecar.existsAsFile())
        {
            error = "Could not remove stale database sidecar: " + sidecar.getFullPathName();
            return false;
        }
    }
    return true;
}

bool restoreMediaDatabaseFile (const juce::File& staged, const juce::File& target, RestoreRollbackList& rollback,
                               juce::String& error)
{
    juce::String detail;
    if (! BackupBundlePackage::validateMediaDatabaseFile (staged, detail))
    {
        error = "Backup media database is invalid: " + detail;
        return false;
    }
    if (! restoreSqliteDatabaseFile (staged, target, rollback, error))
    {
        if (error.startsWith ("Could not remove stale database sidecar: "))
            error = "Could not remove stale Media Library database sidecar: "
                    + error.fromFirstOccurrenceOf (": ", false, false);
        return false;
    }
    if (! BackupBundlePackage::validateMediaDatabaseFile (target, detail))
    {
        error = "Restored media database failed validation: " + detail;
        return false;
    }
    return true;
}

juce::String sourcePathFileName (const juce::String& sourcePath)
{
    const int cut = juce::jmax (sourcePath.lastIndexOfChar ('/'), sourcePath.lastIndexOfChar ('\\'));
    return sourcePath.substring (cut + 1);
}

juce::File uniqueRestoredSetFile (const juce::File& folder, const juce::String& fileName)
{
    auto first = restoreapply::visibleSetFileIn (folder, fileName);
    if (first == juce::File())
        first = folder.getChildFile (restoreapply::fallbackSetName);
    if (! first.exists())
        return first;

    const auto stem = first.getFileNameWithoutExtension();
    const auto extension = first.getFileExtension();
    for (int n = 2; n <= 9999; ++n)
    {
        const auto candidate = childFileWithin (folder, stem + " (" + juce::String (n) + ")" + extension);
        if (! candidate.exists())
            return candidate;
    }
    return childFileWithin (folder, stem + "-" + juce::Uuid().toDashedString() + extension);
}

juce::File restoredSetFileFor (const juce::File& setsFolder, const BackupBundlePackage::FileRow& row,
                               const juce::StringArray& usedPaths)
{
    // The name it had where the backup was made, else its name in the
    // bundle, else "restored.plinova"; never a hidden file or a name that
    // would leave the folder.
    auto file = row.sourcePath.isNotEmpty()
                    ? restoreapply::visibleSetFileIn (setsFolder, sourcePathFileName (row.sourcePath))
                    : juce::File();
    if (file == juce::File() || ! restoreapply::hasSetExtension (file))
        file = restoreapply::visibleSetFileIn (setsFolder, row.archivePath.fromLastOccurrenceOf ("/", false, false));
    if (file == juce::File() || ! restoreapply::hasSetExtension (file))
        file = setsFolder.getChildFile (restoreapply::fallbackSetName);
    if (usedPaths.contains (file.getFullPathName(), true))
        return uniqueRestoredSetFile (setsFolder, file.getFileName());
    return file;
}

std::vector<juce::File> plannedRestoredSetFiles (const BackupBundlePackage::ImportPlan& plan,
                                                 const juce::File& setsFolder)
{
    // The apply sees the names taken by earlier rows on disk; here they are
    // only in `used`, so a clash counts both.
    std::vector<juce::File> files;
    juce::StringArray used;
    const auto taken = [&used] (const juce::File& f) { return f.exists() || used.contains (f.getFullPathName(), true); };
    for (const auto& row : plan.sets)
    {
        auto file = restoredSetFileFor (setsFolder, row, {});
        if (used.contains (file.getFullPathName(), true))
        {
            const auto stem = file.getFileNameWithoutExtension();
            const auto extension = file.getFileExtension();
            for (int n = 2; taken (file) && n <= 9999; ++n)
                file = childFileWithin (setsFolder, stem + " (" + juce::String (n) + ")" + extension);
        }
        used.add (file.getFullPathName());
        files.push_back (file);
    }
    return files;
}

bool BackupBundlePackage::applyImportPlan (const ImportPlan& plan, const RestoreTargets& targets, ImportResult& result,
                                           juce::String& error, const CancelToken& cancel, ApplyOptions options)
{
    error.clear();
    result = ImportResult();

    if (! plan.verified || ! plan.stagingFolder.isDirectory())
    {
        error = "Backup import was not verified and staged.";
        return false;
    }
    if (cancel.isCanceled())
    {
        result.canceled = true;
        error = restoreapply::canceledText;
        return false;
    }

    auto settings = plan.settings;
    if (settings.containsKey ("sets.defaultFolder"))
        settings.set ("sets.defaultFolder", targets.setsFolder.getFullPathName());
    if (settings.containsKey ("mediaUploadsPath"))
        settings.set ("mediaUploadsPath", targets.mediaUploadsFolder.getFullPathName());
    if (settings.containsKey ("media.cachePath"))
        settings.set ("media.cachePath", targets.optimisationCacheFolder.getFullPathName());

    // Every drive written to must hold what goes there, or nothing is touched.
    if (const auto full = describeRestoreSpaceRefusal (restoreapply::plannedWrites (plan, targets, options),
                                                       targets.limits);
        full.isNotEmpty())
    {
        error = full;
        return false;
    }

    // Nothing is replaced through a link inside the profile.
    if (targets.applyJournal != juce::File())
    {
        juce::Array<juce::File> folders;
        if (options.restoreSets && ! plan.sets.empty())
            folders.add (targets.setsFolder);
        if (options.restoreMediaDatabase && plan.mediaDatabaseStaged)
            folders.add (targets.mediaDatabase.getParentDirectory());
        if (options.restoreMediaFiles && ! plan.mediaFiles.empty())
            folders.add (targets.mediaUploadsFolder);
        if (options.restoreOptimisationCache && ! plan.optimisationCacheFiles.empty())
            folders.add (targets.optimisationCacheFolder);
        if (options.restoreAppSettings && settings.size() > 0)
            folders.add (targets.settingsFile.getParentDirectory());
        if (! restoreapply::restoreFoldersAreReal (folders, targets.applyJournal.getParentDirectory(), error))
            return false;
    }

    // The journal names the restore before anything is replaced.
    RestoreApplyJournal journal;
    RestoreRollbackList rollback;
    if (targets.applyJournal != juce::File())
    {
        const RestoreApplyJournal::Header header { options.preparesScheduledRestore ? RestoreApplyJournal::Step::prepare
                                                                                    : RestoreApplyJournal::Step::apply,
                                                   plan.stagingFolder, plan.summary.packageId, plan.packageFile };
        if (! journal.begin (targets.applyJournal, header, error))
            return false;
        rollback.journal = &journal;
    }
    juce::String reason;

    if (options.restoreSets && ! plan.sets.empty())
    {
        if (! restoreapply::createRestoreFolder (targets.setsFolder, rollback, reason))
            return rollBackRestore (error, rollback,
                                    reason.isNotEmpty() ? reason : juce::String ("Could not create restored Sets folder."));
        juce::StringArray used;
        for (const auto& row : plan.sets)
        {
            const auto file = restoredSetFileFor (targets.setsFolder, row, used);
            used.add (file.getFullPathName());
            if (cancel.isCanceled())
            {
                result.canceled = true;
                return rollBackRestore (error, rollback, restoreapply::canceledText);
            }
            if (! restoreSqliteDatabaseFile (row.stagedFile, file, rollback, reason))
                return rollBackRestore (error, rollback, reason);
            ++result.setsRestored;
            result.restoredSets.push_back (
                { file, row.stableSetId, row.displayName, row.contentFingerprint, row.sourcePath });
        }
    }

    if (options.restoreMediaDatabase && plan.mediaDatabaseStaged)
    {
        if (targets.mediaDatabase == juce::File())
            return rollBackRestore (error, rollback, "Backup restore target media database is not configured.");
        if (! restoreMediaDatabaseFile (plan.stagedMediaDatabase, targets.mediaDatabase, rollback, reason))
            return rollBackRestore (error, rollback, reason);
        if (cancel.isCanceled())
        {
            result.canceled = true;
            return rollBackRestore (error, rollback, restoreapply::canceledText);
        }
        if (! validateMediaDatabaseFile (targets.mediaDatabase, reason))
            return rollBackRestore (error, rollback, "Restored media database failed validation: " + reason);
        result.mediaDatabaseRestored = true;
    }

    if (options.restoreMediaFiles
        && ! restoreapply::restorePrefixedRows (plan.mediaFiles, mediaFilesPrefix, targets.mediaUploadsFolder,
                                                "Unsafe restored media path: ", result.mediaFilesRestored, result,
                                                rollback, error, cancel))
        return false;

    if (options.restoreOptimisationCache
        && ! restoreapply::restorePrefixedRows (plan.optimisationCacheFiles, cachePrefix,
                                                targets.optimisationCacheFolder, "Unsafe restored cache path: ",
                                                result.optimisationCacheFilesRestored, result, rollback, error, cancel))
        return false;

    if ((! result.restoredSets.empty() || result.mediaDatabaseRestored)
        && ! restoreapply::rewriteRecordedPaths (plan, targets, result, reason))
        return rollBackRestore (error, rollback, reason);

    if (options.restoreAppSettings && settings.size() > 0)
    {
        if (! targets.applySettings)
            return rollBackRestore (error, rollback, "Backup settings restore target is not configured.");
        if (! restoreapply::protectSettingsFile (targets.settingsFile, rollback, reason))
            return rollBackRestore (error, rollback, reason);
        if (! targets.applySettings (settings))
            return rollBackRestore (error, rollback, "Backup settings could not be applied.");
        restoreStepReached();
        result.settingsKeysRestored = (juce::uint32) settings.size();
    }

    result.mediaFilesRestored += options.mediaFilesPlacedEarlier;
    result.optimisationCacheFilesRestored += options.optimisationCacheFilesPlacedEarlier;

    // A preparation stays open until its restore is scheduled; every other
    // apply is complete now. Once committed, a crash finishes the restore.
    if (options.preparesScheduledRestore && journal.isOpen())
        return true;
    if (journal.isOpen() && ! journal.commit (result))
        return rollBackRestore (error, rollback,
                                "Could not write the backup restore journal: " + targets.applyJournal.getFullPathName()
                                    + " (" + journal.writeProblem() + ")");
    for (const auto& entry : rollback.entries)
        if (entry.rollbackFile.existsAsFile())
        {
            entry.rollbackFile.deleteFile();
            restoreStepReached();
        }
    rollback.entries.clear();
    return true;
}
} // namespace plinova
