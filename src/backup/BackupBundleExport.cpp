/*
 * Writes a backup bundle: it gathers Sets, media database, uploads, cache and settings, then
 * hashes, writes, verifies and moves the archive into place. ExportRun carries the state through
 * the gathering and hands each entry both to the archive writer and to the list that is hashed, so
 * the two must stay in step. Work goes on in a temp file and a staging folder beside the
 * destination, and the destination itself is touched only by finalizeVerifiedPackageFile, after
 * verification. Cancellation is polled between steps and ends the export with its own result flag.
 */
#include "backup/BackupBundlePackage.h"

#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "platform/CancelToken.h"
#include "platform/ChildFileWithin.h"
#include "platform/RealFolderHandle.h"
#include "platform/OpenedRegularFile.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace plinova
{
namespace
{
// How deep the walk of the uploads or the cache goes (each level holds its
// folders open): far beyond the few levels the program makes.
constexpr int deepestBackedUpLevel = 64;

// Guards the hook below, which may be set on one thread while an export runs on another.
std::mutex folderListedHookLock;
std::function<void (const juce::File&)> folderListedHook;

void runFolderListedHook (const juce::File& folder)
{
    // The hook is copied under the lock and called after its release, so a hook that sets or
    // clears the hook itself does not deadlock.
    std::function<void (const juce::File&)> hook;
    {
        const std::lock_guard<std::mutex> lock (folderListedHookLock);
        hook = folderListedHook;
    }
    if (hook)
        hook (folder);
}

// The state of one export: the entries in archive order (for the checksum
// manifest) and the archive writer receiving the same entries.
struct ExportRun
{
    // The references and the progress pointer belong to the caller of exportBundle, so a run must
    // not outlive that call. A null progress means nobody is watching.
    const CancelToken& cancel;
    double* progress = nullptr;
    BackupBundlePackage::ExportResult& result;
    juce::String& error;
    juce::File tempFile;
    std::vector<packageIntegrity::ChecksumEntry> entries;
    PackageArchiveWriter writer;
    // The export's staging folder, open (or why it is not); the cache files
    // taken are kept in its folder "cache".
    RealFolderHandle staging;
    juce::String stagingProblem;

    void setProgress (double value) const
    {
        // Values run from 0 to 1; stages that begin without a measurable fraction put -1 here.
        if (progress != nullptr)
            *progress = value;
    }

    // True (the export ends) when the token reports cancellation.
    bool canceledNow()
    {
        if (! cancel.isCanceled())
            return false;
        // Besides reporting, this cleans up: the temp file goes and the progress returns to 0, so
        // a caller only has to return false.
        result.canceled = true;
        error = "Backup export canceled";
        tempFile.deleteFile();
        setProgress (0.0);
        return true;
    }

    void noteEntryAdded() const
    {
        // Gathering has no known total, so progress creeps with the number of entries: 40 entries
        // give 0.03, and from 140 on it stays at 0.08. Call it after the entry has been added.
        setProgress (juce::jlimit (0.0, 1.0, std::min (0.08, 0.01 + 0.0005 * (double) entries.size())));
    }

    // A copy the export made itself (a Set, the media database).
    bool addFileEntry (const juce::String& archivePath, const juce::File& source)
    {
        if (canceledNow() || ! checkEntryPath (archivePath))
            return false;
        // Opening the file here gives an early error with a reason. The handle is not kept; the
        // writer and the hashing get the path.
        juce::String why;
        if (! OpenedRegularFile::open (source, why).isOpen())
        {
            error = "Could not open backup package entry source: " + why;
            return false;
        }
        addSource (archivePath, source);
        return true;
    }

    bool checkEntryPath (const juce::String& archivePath)
    {
        if (packageIntegrity::isSafeRelativePath (archivePath))
            return true;
        error = "Unsafe backup package entry path: " + archivePath;
        return false;
    }

    // Callers check the path first. The source must stay in place until the archive is written,
    // because only its path is recorded here and the bytes are read later, once for the hash and
    // once for the archive.
    void addSource (const juce::String& archivePath, const juce::File& source)
    {
        // Uploads and cache files go in uncompressed; Set copies and the media database are
        // deflated.
        const bool stored = archivePath.startsWith (BackupBundlePackage::mediaFilesPrefix)
                            || archivePath.startsWith (BackupBundlePackage::cachePrefix);
        writer.addFile (archivePath, source,
                        stored ? PackageArchiveWriter::Compression::stored : PackageArchiveWriter::Compression::deflate6);
        // No data pointer means the entry's bytes come from the file; addTextEntry does the
        // reverse.
        entries.push_back ({ archivePath, source, nullptr });
        noteEntryAdded();
    }

    void addTextEntry (const juce::String& archivePath, const juce::String& text)
    {
        // The writer and the checksum list share one block, so what is hashed is exactly what is
        // written. The byte count leaves out the terminating zero.
        auto bytes = std::make_shared<const juce::MemoryBlock> (text.toRawUTF8(), text.getNumBytesAsUTF8());
        writer.addMemory (archivePath, bytes);
        entries.push_back ({ archivePath, {}, std::move (bytes) });
        noteEntryAdded();
    }

    // One folder walked: the files travel under `prefix`, each with its row.
    struct FolderWalk
    {
        // The rows, count and bytes refer to totals held by exportBundle, so every level of the
        // recursion adds to the same ones.
        juce::String prefix;
        bool isCache = false;
        juce::var& rows;
        int& count;
        juce::int64& bytes;
    };

    // Every regular file below the folder (the folder itself may be a link:
    // the user put it where it is). Below it nothing is followed through a
    // link. Media: a file that cannot be read ends the export, named.
    // Cache: each file is taken into the staging folder as it is opened;
    // what cannot be taken is left out.
    bool addFolder (const juce::File& folder, FolderWalk walk)
    {
        juce::String why;
        const auto root = RealFolderHandle::open (folder, folder, why);
        if (! root.isOpen())
        {
            error = "Could not read backup folder: " + why;
            return false;
        }
        // Stays closed in a media walk, where files are read from their own folder; only the cache
        // is mirrored into staging.
        RealFolderHandle taken;
        if (walk.isCache)
        {
            // A staging folder that could not be opened is reported here, at the first walk that
            // needs its handle.
            if (! staging.isOpen())
            {
                error = "Could not create backup staging folder: " + stagingProblem;
                return false;
            }
            taken = staging.openFolderCreating ("cache", why);
            if (! taken.isOpen())
            {
                error = "Could not create backup staging folder: " + why;
                return false;
            }
        }
        return addFolderContent (root, taken, {}, walk, 0);
    }

    // `relative` is empty at the top and otherwise ends in a slash: with "a/b/" and the name
    // "c.wav" the entry is the prefix followed by "a/b/c.wav". `taken` is the staging folder that
    // mirrors `here`, and is open only for the cache.
    bool addFolderContent (const RealFolderHandle& here, const RealFolderHandle& taken, const juce::String& relative,
                           FolderWalk& walk, int level)
    {
        auto found = here.list();
        // Sorting gives the archive the same entry order whatever order the file system lists in.
        std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.name < b.name; });
        // The list is already taken at this point, so a change the hook makes to the folder is met
        // by the opening calls below.
        runFolderListedHook (here.folder());
        for (const auto& entry : found)
        {
            if (canceledNow())
                return false;
            // The cache writer's unfinished files: hidden names beside their targets.
            if (walk.isCache && entry.name.startsWithChar ('.'))
                continue;
            const auto path = here.fileFor (entry.name).getFullPathName();
            const auto archivePath = walk.prefix + relative + entry.name;
            juce::String why;
            switch (entry.kind)
            {
                case RealFolderHandle::Kind::folder:
                {
                    // The top folder is level 0, so files up to 64 folders below it are taken and
                    // a folder found at level 64 is not entered. This also bounds the recursion
                    // and the number of handles held open.
                    if (level >= deepestBackedUpLevel)
                    {
                        if (! leaveOut (walk, path + " lies deeper than " + juce::String (deepestBackedUpLevel) + " folders"))
                            return false;
                        break;
                    }
                    // Opened by name through the parent's handle rather than by its full path, so
                    // the walk stays within the folder it listed.
                    const auto inner = here.openFolder (entry.name, why);
                    if (! inner.isOpen())
                    {
                        if (! leaveOut (walk, why))
                            return false;
                        break;
                    }
                    RealFolderHandle innerTaken;
                    if (walk.isCache)
                    {
                        // A failure in staging ends the export even for the cache: it is a fault
                        // of the export's own folder, not of one cache file that could be left
                        // out.
                        innerTaken = taken.openFolderCreating (entry.name, why);
                        if (! innerTaken.isOpen())
                        {
                            error = "Could not create backup staging folder: " + why;
                            return false;
                        }
                    }
                    if (! addFolderContent (inner, innerTaken, relative + entry.name + "/", walk, level + 1))
                        return false;
                    break;
                }
                // Links and special files are logged and passed over in the uploads too; unlike an
                // unreadable file they do not end the export.
                case RealFolderHandle::Kind::link:
                    logLeftOut (walk, path + " is a symbolic link");
                    break;
                case RealFolderHandle::Kind::other:
                    logLeftOut (walk, path + " is not a regular file");
                    break;
                case RealFolderHandle::Kind::file:
                    if (! addWalkedFile (here, taken, entry.name, archivePath, walk))
                        return false;
                    break;
            }
        }
        return true;
    }

    // A file of the walk, opened once through its folder.
    bool addWalkedFile (const RealFolderHandle& here, const RealFolderHandle& taken, const juce::String& name,
                        const juce::String& archivePath, FolderWalk& walk)
    {
        // This test must come before checkEntryPath, which sets an error and ends the export. A
        // cache file with such a name is only left out, while an upload ends the export.
        if (walk.isCache && ! packageIntegrity::isSafeRelativePath (archivePath))
            return leaveOut (walk, here.fileFor (name).getFullPathName() + " has a name a bundle cannot carry");
        if (! checkEntryPath (archivePath))
            return false;
        juce::String why;
        const auto file = here.openRegularFile (name, why);
        if (! file.isOpen())
        {
            if (walk.isCache)
                return leaveOut (walk, why);
            error = "Could not open backup package entry source: " + why;
            return false;
        }
        // The size comes from the opened file, so the row describes the file that was really
        // opened, even if the name has since come to mean another.
        const auto size = file.size();
        auto source = here.fileFor (name);
        if (walk.isCache)
        {
            if (! taken.placeFile (file, name, cancel.asPredicate(), why))
            {
                // When the failure came from a cancel, canceledNow has already set its message and
                // cleaned up; only a real failure gets the text with the reason.
                if (! canceledNow())
                    error = "Could not take optimisation cache file " + source.getFullPathName() + ": " + why;
                return false;
            }
            // From here on the entry points into staging, so hashing and writing do not depend on
            // what happens in the cache folder meanwhile.
            source = taken.fileFor (name);
        }
        addSource (archivePath, source);
        // The object is reference counted and the var takes it over, so it needs no delete. A row
        // is added only after the entry itself has been.
        auto* row = new juce::DynamicObject();
        row->setProperty ("path", archivePath);
        row->setProperty ("size_bytes", size);
        walk.rows.append (juce::var (row));
        ++walk.count;
        walk.bytes += size;
        return true;
    }

    // Something of the walk that does not travel: the cache goes on without
    // it (logged); in the uploads it ends the export.
    bool leaveOut (const FolderWalk& walk, const juce::String& why)
    {
        // True means "go on with the next entry" and false means "stop the export", so callers
        // must pass a false up.
        if (! walk.isCache)
        {
            error = "Could not read backup folder: " + why;
            return false;
        }
        logLeftOut (walk, why);
        return true;
    }

    static void logLeftOut (const FolderWalk& walk, const juce::String& why)
    {
        juce::Logger::writeToLog (juce::String ("Backup: ") + (walk.isCache ? "optimisation cache" : "media")
                                  + " file left out: " + why);
    }
};

// "My Show.plinova" gives "my show". Two Sets may give the same name here; the number put before
// it keeps their entries apart.
juce::String setArchiveName (const juce::File& setFile)
{
    return juce::File::createLegalFileName (setFile.getFileNameWithoutExtension().toLowerCase());
}

// Gives nothing at all for an empty list, so an error message names only the kinds of trouble that
// occurred.
juce::String joinedPathList (const char* label, const juce::StringArray& paths)
{
    return paths.isEmpty() ? juce::String() : juce::String (label) + paths.joinIntoString (",");
}

juce::String runningAppVersion()
{
    // There is no application object when the code runs outside a JUCE application; the version is
    // then left empty.
    auto* app = juce::JUCEApplicationBase::getInstance();
    return app != nullptr ? app->getApplicationVersion() : juce::String();
}

// On POSIX systems rename replaces an existing target in one step, but it fails across file
// systems, so source and target should share a folder.
bool renameOver (const juce::File& source, const juce::File& target)
{
    return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

// False with result.canceled set means the user stopped it; false without it means a failure
// described in `error`. The counts in `result` fill as the export goes, so after a false they show
// only how far it came.
bool BackupBundlePackage::exportBundle (const juce::File& destination, const Snapshot& inventory,
                                        const ExportOptions& options, ExportResult& result, juce::String& error,
                                        double* progress, const CancelToken& cancel,
                                        const std::function<void (const juce::String&)>& stage,
                                        const BundleLimits& limits)
{
    error.clear();
    result = {};
    // Filled by position in the order of the fields, so a field added or moved in ExportRun must
    // be matched here.
    ExportRun run { cancel, progress, result, error, {}, {}, {}, {}, {} };
    run.setProgress (0.0);
    // The temp file and the staging folder are both made in this folder, so it has to exist before
    // them.
    destination.getParentDirectory().createDirectory();

    // Id and time are taken once, so the descriptor and the manifest carry the same values.
    const auto packageId = juce::Uuid().toDashedString();
    const auto exportedAt = juce::Time::getCurrentTime().toISO8601 (true);
    result.packageId = packageId;

    const auto sendStage = [&stage] (const char* text)
    {
        if (stage)
            stage (text);
    };
    sendStage ("Preparing backup inventory...");
    run.setProgress (-1.0);

    const auto backupName = inventory.backupName.isNotEmpty() ? inventory.backupName
                                                              : destination.getFileNameWithoutExtension();
    const auto folder = destination.getParentDirectory();
    // Beside the destination, so the final rename stays within one file system; the random part
    // keeps two exports to the same name apart.
    run.tempFile = childFileNamed (folder, destination.getFileNameWithoutExtension() + ".tmp-"
                                           + juce::Uuid().toDashedString() + ".plinovapkg");
    const auto stagingFolder = childFileWithin (folder, "backup-stage-" + juce::Uuid().toDashedString());
    stagingFolder.createDirectory();
    // Removes the staging folder on every return, without following links. It has to live until
    // the function ends, because the archive writer still reads the staged files.
    const juce::ScopeGuard removeStaging { [&stagingFolder] { stagingFolder.deleteRecursively (false); } };
    run.staging = RealFolderHandle::open (stagingFolder, stagingFolder, run.stagingProblem);

    if (run.canceledNow())
        return false;

    juce::var setRows = juce::Array<juce::var>();
    if (options.includeSets)
    {
        for (const auto& set : inventory.sets)
        {
            if (run.canceledNow())
                return false;
            // A Set whose file is gone is counted and skipped. One that exists but cannot be
            // copied ends the export.
            if (! set.file.existsAsFile())
            {
                ++result.skippedSetCount;
                continue;
            }
            // Numbered by Sets taken, not by position: if the second of three is missing, the
            // third becomes 002.
            const auto number = juce::String (result.setCount + 1).paddedLeft ('0', 3);
            const auto copy = childFileWithin (stagingFolder, "set-" + number + ".plinova");
            if (! copySetFileForBackup (set.file, copy, error))
                return false;
            const auto archivePath = setsPrefix + number + "-" + setArchiveName (set.file) + ".plinova";
            if (! run.addFileEntry (archivePath, copy))
                return false;
            auto* row = new juce::DynamicObject();
            row->setProperty ("path", archivePath);
            row->setProperty ("source_path", set.file.getFullPathName());
            row->setProperty ("stable_set_id", set.stableSetId);
            row->setProperty ("display_name", set.displayName);
            row->setProperty ("content_fingerprint", set.contentFingerprint);
            // The size is that of the staged copy, which is what the archive holds, not that of
            // the original.
            row->setProperty ("size_bytes", copy.getSize());
            setRows.append (juce::var (row));
            ++result.setCount;
        }
    }

    // Tells whether the database really went in; a missing database file is no error.
    bool mediaDatabaseIncluded = false;
    if (options.includeMediaDatabase && inventory.mediaDatabase.existsAsFile())
    {
        const auto copy = stagingFolder.getChildFile ("media-library.db");
        if (! copyMediaDatabaseForBackup (inventory.mediaDatabase, copy, error)
            || ! run.addFileEntry (mediaDatabasePath, copy))
            return false;
        mediaDatabaseIncluded = true;
    }

    juce::var mediaRows = juce::Array<juce::var>();
    if (options.includeMediaFiles && inventory.mediaUploadsFolder.isDirectory()
        && ! run.addFolder (inventory.mediaUploadsFolder,
                            { mediaFilesPrefix, false, mediaRows, result.mediaFileCount, result.mediaBytes }))
        return false;

    juce::var cacheRows = juce::Array<juce::var>();
    if (options.includeOptimisationCache && inventory.optimisationCacheFolder.isDirectory()
        && ! run.addFolder (inventory.optimisationCacheFolder, { cachePrefix, true, cacheRows,
                                                                 result.optimisationCacheFileCount,
                                                                 result.optimisationCacheBytes }))
        return false;

    if (run.canceledNow())
        return false;
    const auto settings = collectSettingsPayload (inventory.appSettings, options);
    result.settingsKeyCount = settings.size();
    // With no settings to carry, the entry is left out rather than written empty.
    if (result.settingsKeyCount > 0)
        run.addTextEntry (settingsPath, encodeSettingsPayload (settings));

    // The descriptor lists each file with its row; the manifest below holds only counts and flags,
    // which readManifest can show without the lists.
    const auto appVersion = runningAppVersion();
    auto* descriptor = new juce::DynamicObject();
    descriptor->setProperty ("backup_format_version", "1");
    descriptor->setProperty ("package_type", packageType);
    descriptor->setProperty ("package_id", packageId);
    descriptor->setProperty ("backup_name", backupName);
    descriptor->setProperty ("exported_at", exportedAt);
    descriptor->setProperty ("app_version", appVersion);
    descriptor->setProperty ("notes", options.notes);
    descriptor->setProperty ("sets", setRows);
    descriptor->setProperty ("media_files", mediaRows);
    descriptor->setProperty ("optimisation_cache_files", cacheRows);
    descriptor->setProperty ("settings_key_count", result.settingsKeyCount);
    run.addTextEntry (descriptorPath, PackageJson::toText (juce::var (descriptor)));

    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("package_id", packageId);
    manifest->setProperty ("package_type", packageType);
    manifest->setProperty ("package_format_version", "1");
    manifest->setProperty ("backup_name", backupName);
    manifest->setProperty ("exported_at", exportedAt);
    manifest->setProperty ("app_version", appVersion);
    manifest->setProperty ("set_count", result.setCount);
    manifest->setProperty ("skipped_set_count", result.skippedSetCount);
    manifest->setProperty ("media_db_included", mediaDatabaseIncluded);
    // This and the cache flag record what was asked for, not what was found: with no uploads
    // folder the flag is true and the count 0.
    manifest->setProperty ("media_files_included", options.includeMediaFiles);
    manifest->setProperty ("media_file_count", result.mediaFileCount);
    // An upload that cannot be read ends the export in addWalkedFile, so none is left to count
    // here.
    manifest->setProperty ("missing_media_file_count", 0);
    manifest->setProperty ("media_bytes", result.mediaBytes);
    manifest->setProperty ("optimisation_cache_included", options.includeOptimisationCache);
    manifest->setProperty ("optimisation_cache_file_count", result.optimisationCacheFileCount);
    manifest->setProperty ("optimisation_cache_bytes", result.optimisationCacheBytes);
    manifest->setProperty ("settings_key_count", result.settingsKeyCount);
    manifest->setProperty ("backup_descriptor", descriptorPath);
    run.addTextEntry (manifestPath, PackageJson::toText (juce::var (manifest)));

    // Held to the rule the restore holds it to, before the hours of hashing
    // and writing: a bundle written is a bundle that can be restored.
    BundleMeasure measure;
    for (const auto& entry : run.entries)
    {
        const auto bytes = entry.data != nullptr ? (juce::int64) entry.data->getSize() : entry.sourceFile.getSize();
        measure.totalBytes += bytes;
        measure.largestEntryBytes = std::max (measure.largestEntryBytes, bytes);
        // The length of a checksum line is worked out from the path, so the list can be measured
        // before any hash exists.
        measure.checksumListBytes += checksumLineBytes (entry.archivePath);
        if (entry.archivePath == descriptorPath)
            measure.descriptorBytes = bytes;
    }
    // The checksum list is an entry of the archive too. Entries of 100 and 300 bytes with a list
    // of 150 give a total of 550 and a largest entry of 300.
    measure.totalBytes += measure.checksumListBytes;
    measure.largestEntryBytes = std::max (measure.largestEntryBytes, measure.checksumListBytes);
    // The temp file has not been created yet, so there is nothing to delete on this return.
    if (const auto refusal = describeBundleRefusal (measure, -1, limits); refusal.isNotEmpty())
    {
        error = refusal;
        return false;
    }

    if (run.canceledNow())
        return false;
    sendStage ("Hashing backup contents...");
    run.setProgress (-1.0);
    juce::String unhashed;
    const auto checksums = packageIntegrity::buildChecksumManifest (run.entries, cancel.asPredicate(), &unhashed);
    run.setProgress (0.3);
    // Asked before the checksums are looked at, so a cancel during hashing is reported as a cancel
    // and not as a hashing failure.
    if (run.canceledNow())
        return false;
    if (checksums.isEmpty())
    {
        error = packageIntegrity::describeChecksumManifestFailure (unhashed);
        return false;
    }
    // Goes to the writer only: the list cannot hold a checksum of itself, so it is not among the
    // entries.
    run.writer.addText (packageIntegrity::checksumManifestPath, checksums);

    // Each entry counts as at least one byte, so the total is never 0 when the progress divides by
    // it. A list of 200 bytes with entries of 0 and 1000 makes 1201.
    juce::int64 expectedTotal = std::max<juce::int64> (1, (juce::int64) checksums.getNumBytesAsUTF8());
    for (const auto& entry : run.entries)
        expectedTotal += std::max<juce::int64> (1, entry.data != nullptr ? (juce::int64) entry.data->getSize()
                                                                         : entry.sourceFile.getSize());

    sendStage ("Writing backup package...");
    run.tempFile.deleteFile();
    // A trial opening that is closed again at once, so an unwritable folder gets its own message
    // rather than the writer's general one.
    if (! juce::FileOutputStream (run.tempFile, 16384).openedOk())
    {
        error = "Could not open temp backup package for write";
        run.tempFile.deleteFile();
        return false;
    }

    // Progress follows the bytes read from the sources against their whole size.
    juce::int64 written = 0;
    const auto writingProgress = [&run, expectedTotal] (juce::int64 bytes)
    {
        // Writing fills the span from 0.38 to 0.92: half the bytes read gives 0.65. The limit
        // holds it there if a source has grown since it was measured.
        const auto fraction = juce::jlimit (0.0, 1.0, (double) bytes / (double) expectedTotal);
        run.setProgress (juce::jlimit (0.0, 1.0, 0.38 + 0.54 * fraction));
    };
    writingProgress (0);
    // The observer gets the size of each read, not a running total. It refers to local variables,
    // so the writer must not read any more once this function has returned.
    run.writer.setReadObserver ([&written, &writingProgress] (juce::int64 count)
    {
        written += count;
        writingProgress (written);
    });

    juce::String writerError;
    if (! run.writer.writeTo (run.tempFile, nullptr, cancel.asPredicate(), writerError))
    {
        // The writer only reports failure; the token tells whether it was a cancel. The temp file
        // is removed either way.
        result.canceled = cancel.isCanceled();
        error = result.canceled ? "Backup export canceled" : "ZIP writer failed";
        run.tempFile.deleteFile();
        if (result.canceled)
            run.setProgress (0.0);
        return false;
    }
    run.setProgress (0.92);
    if (run.canceledNow())
        return false;

    sendStage ("Verifying backup package...");
    run.setProgress (-1.0);
    // Reads the finished archive back from the disk, so a fault in writing is found before an
    // existing backup is replaced.
    const auto verification = packageIntegrity::verifyPackageFile (run.tempFile, nullptr, cancel.asPredicate());
    if (verification.canceled)
    {
        result.canceled = true;
        error = "Backup export canceled";
        run.tempFile.deleteFile();
        run.setProgress (0.0);
        return false;
    }
    if (verification.status != packageIntegrity::VerifyStatus::verified)
    {
        error = "Package integrity verification failed after export: " + verification.message
                + joinedPathList (" mismatched=", verification.mismatchedPaths)
                + joinedPathList (" missing=", verification.missingPaths)
                + joinedPathList (" invalid=", verification.invalidEntries);
        run.tempFile.deleteFile();
        return false;
    }

    // The last point where a cancel is heeded; after it the destination may change, and the
    // replacement runs to its end.
    if (run.canceledNow())
        return false;
    sendStage ("Finalizing backup...");
    run.setProgress (0.99);
    if (! finalizeVerifiedPackageFile (run.tempFile, destination, error, {}))
        return false;
    run.setProgress (1.0);
    return true;
}

void BackupBundlePackage::setFolderListedHookForTesting (std::function<void (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (folderListedHookLock);
    folderListedHook = std::move (hook);
}

// Puts the new bundle in place without losing an old one: the old file is moved aside, the new one
// moved in, and the old one deleted only then. If the second move fails, the old one is moved
// back. An empty `move` means renameOver.
bool BackupBundlePackage::finalizeVerifiedPackageFile (const juce::File& verifiedTemp, const juce::File& destination,
                                                       juce::String& error,
                                                       std::function<bool (const juce::File&, const juce::File&)> move)
{
    error.clear();
    if (! move)
        move = renameOver;
    if (! verifiedTemp.existsAsFile())
    {
        error = "Verified temp backup package is missing";
        return false;
    }

    // Stays an empty File when there was no earlier bundle, which is how the steps below know
    // there is nothing to delete or restore.
    juce::File rollback;
    if (destination.existsAsFile())
    {
        rollback = siblingFileWithin (destination, destination.getFileName() + ".rollback-" + juce::Uuid().toDashedString());
        rollback.deleteFile();
        // If the old bundle cannot be moved aside, the new one is given up and the destination is
        // left alone.
        if (! move (destination, rollback))
        {
            error = "Could not protect existing backup package before replacement";
            verifiedTemp.deleteFile();
            return false;
        }
    }

    if (move (verifiedTemp, destination))
    {
        if (rollback != juce::File() && rollback.exists())
            rollback.deleteFile();
        return true;
    }

    error = "Could not move temp backup package to destination";
    // The path is added only when moving back fails too, because the user's old backup then exists
    // only under the rollback name.
    if (rollback != juce::File() && rollback.existsAsFile() && ! move (rollback, destination))
        error << "; existing backup preserved at " << rollback.getFullPathName();
    verifiedTemp.deleteFile();
    return false;
}
} // namespace plinova
