/*
 * Records what a staged restore consists of, and later proves it unchanged and turns it back into
 * an import plan. `buildStageManifest` stores the path, size and SHA-256 of the descriptor and of
 * each chosen file. `buildImportPlanFromPendingStaging` has `verifyStagedFiles` hash them all
 * again before it parses the descriptor, then fills in only the parts the job asks for. The set of
 * listed paths links the two halves: a file the plan is to restore must be in it. Failures return
 * false with a message in `error`.
 */
#include "backup/PendingRestoreJob.h"

#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "platform/BoundedJson.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/RealFolderHandle.h"
#include "platform/Utf8Text.h"

#include <set>

namespace plinova
{
namespace
{
// The staging folder, opened once: every staged file is read through it, by
// its path below it, never through a link, a FIFO or a device put there.
RealFolderHandle openStagingFolder (const juce::File& stagingFolder, juce::String& why)
{
    return RealFolderHandle::open (stagingFolder, stagingFolder.getParentDirectory(), why);
}

// A staged file, opened through the open staging folder.
OpenedRegularFile openStagedFile (const RealFolderHandle& staging, const juce::String& archivePath, juce::String& why)
{
    // Gives a closed folder the same outcome as a file that does not open: a closed result and a
    // reason in `why`.
    if (! staging.isOpen())
    {
        why = "the staging folder is not open";
        return {};
    }
    auto file = staging.openRegularFileBelow (archivePath, why);
    // Both callers keep `why` to themselves, so the log is where this reason survives.
    if (! file.isOpen())
        juce::Logger::writeToLog ("[backup-restore] staged file not read: " + logLineText (why));
    return OpenedRegularFile::adopt (std::move (file));
}

// The SHA-256 of a whole staged file as lower-case hex, and its size;
// empty when it cannot be read.
juce::String sha256OfStagedFile (const RealFolderHandle& staging, const juce::String& archivePath, juce::int64& size)
{
    juce::String why;
    OpenedFileInputStream in (openStagedFile (staging, archivePath, why));
    juce::String hex;
    // Taken before the hashing, so `size` is set even when the digest comes back empty.
    size = in.file().size();
    if (! in.openedOk() || ! packageIntegrity::sha256HexOfStream (in, hex, {}))
        return {};
    return hex;
}

// The bytes of a whole staged file of at most `maxBytes`; false when it
// cannot be read or holds more.
bool readStagedFile (const RealFolderHandle& staging, const juce::String& archivePath, juce::int64 maxBytes,
                     juce::MemoryBlock& bytes)
{
    juce::String why;
    const auto file = openStagedFile (staging, archivePath, why);
    return file.isOpen() && file.readAll (bytes, maxBytes, why);
}

// Scans the whole list, which suits a single question; the loops over many rows look paths up in a
// `std::set` instead.
bool listsStageEntry (const std::vector<BackupBundlePackage::StageManifestEntry>& entries, const juce::String& path)
{
    for (const auto& entry : entries)
        if (entry.path == path)
            return true;
    return false;
}

// The paths a stage manifest lists, to look each row up without a scan.
std::set<juce::String> stagePathsOf (const std::vector<BackupBundlePackage::StageManifestEntry>& entries)
{
    std::set<juce::String> paths;
    for (const auto& entry : entries)
        paths.insert (entry.path);
    return paths;
}

// Hashes one staged file into the stage manifest (no check for a repeat).
bool appendStageEntry (const BackupBundlePackage::ImportPlan& plan, const RealFolderHandle& staging,
                       const juce::String& archivePath, std::vector<BackupBundlePackage::StageManifestEntry>& entries,
                       juce::String& error)
{
    const auto staged = plan.stagedFileFor (archivePath);
    if (! staged.existsAsFile())
    {
        error = "Pending backup staging is missing manifest entry source: " + archivePath;
        return false;
    }
    juce::int64 size = 0;
    const auto digest = sha256OfStagedFile (staging, archivePath, size);
    // A SHA-256 is 32 bytes, so 64 hex digits; the empty digest of a failed read has length 0 and
    // is refused here.
    if (digest.length() != 64)
    {
        error = "Could not hash staged backup manifest entry: " + archivePath;
        return false;
    }
    entries.push_back ({ archivePath, size, digest });
    return true;
}

// The rows of one descriptor key, each proved listed in the stage manifest and present.
bool readPendingRows (const juce::var& descriptor, const char* key, const juce::String& prefix,
                      const std::set<juce::String>& stagePaths, const BackupBundlePackage::ImportPlan& plan,
                      std::vector<BackupBundlePackage::FileRow>& rows, juce::String& error)
{
    const auto* list = descriptor[key].getArray();
    // A key that is absent or holds no array means no rows of this kind, which is not an error.
    if (list == nullptr)
        return true;
    for (const auto& value : *list)
    {
        if (value.getDynamicObject() == nullptr)
        {
            error = "Pending backup restore descriptor contains a damaged file row.";
            return false;
        }
        auto row = BackupBundlePackage::readDescriptorRow (value);
        // Keeps each kind of row to its own part of the staging: a row under "sets" cannot name a
        // file stored under the media prefix.
        if (! row.archivePath.startsWith (prefix))
        {
            error = "Pending backup restore descriptor contains an unexpected entry path: " + row.archivePath;
            return false;
        }
        if (! packageIntegrity::isSafeRelativePath (row.archivePath))
        {
            error = "Unsafe pending backup staging entry path: " + row.archivePath;
            return false;
        }
        // `verifyStagedFiles` has hashed every listed path by now, so a listed row is one whose
        // bytes were compared. An unlisted file may well exist in the folder, but nothing vouches
        // for its content.
        if (stagePaths.count (row.archivePath) == 0)
        {
            error = "Pending backup restore staging manifest is missing entry: " + row.archivePath;
            return false;
        }
        row.stagedFile = plan.stagedFileFor (row.archivePath);
        if (! row.stagedFile.existsAsFile())
        {
            error = "Pending backup staging is missing required entry: " + row.archivePath;
            return false;
        }
        rows.push_back (std::move (row));
    }
    return true;
}
} // namespace

// Adds one file to a manifest that is already built. A path listed before counts as success and is
// not hashed again, so its first size and digest stand.
bool BackupBundlePackage::ImportPlan::addStageManifestEntry (const juce::String& archivePath,
                                                             std::vector<StageManifestEntry>& entries,
                                                             juce::String& error) const
{
    if (! packageIntegrity::isSafeRelativePath (archivePath))
    {
        error = "Unsafe staged backup manifest path: " + archivePath;
        return false;
    }
    if (listsStageEntry (entries, archivePath))
        return true;
    juce::String why;
    const auto staging = openStagingFolder (stagingFolder, why);
    return appendStageEntry (*this, staging, archivePath, entries, error);
}

// Collects the paths first and hashes them afterwards, so the descriptor must already be written
// to the staging folder. With `restoreSets` alone and two Sets, the manifest gets three entries:
// the descriptor and both Set files. After a failure `entries` holds those hashed so far and must
// not be used.
bool BackupBundlePackage::ImportPlan::buildStageManifest (const PendingRestoreWriteOptions& options,
                                                          std::vector<StageManifestEntry>& entries,
                                                          juce::String& error) const
{
    entries.clear();
    // Listed whatever the options say, because `verifyStagedFiles` refuses a manifest without the
    // descriptor.
    juce::StringArray paths (descriptorPath);
    const auto addRows = [&paths] (const std::vector<FileRow>& rows)
    {
        for (const auto& row : rows)
            paths.add (row.archivePath);
    };
    if (options.restoreSets)
        addRows (sets);
    if (options.restoreMediaFiles)
        addRows (mediaFiles);
    if (options.restoreOptimisationCache)
        addRows (optimisationCacheFiles);
    // A database that was asked for but never staged is left out rather than reported; the plan
    // rebuilt later then has no staged database either.
    if (options.restoreMediaDatabase && mediaDatabaseStaged)
        paths.add (mediaDatabasePath);
    if (options.restoreAppSettings && settings.size() > 0)
        paths.add (settingsPath);

    juce::String why;
    // One handle serves the whole loop. If it did not open, `openStagedFile` gives a closed file
    // for each path, and the hashing step is where that shows.
    const auto staging = openStagingFolder (stagingFolder, why);
    std::set<juce::String> added;
    for (const auto& path : paths)
    {
        if (! packageIntegrity::isSafeRelativePath (path))
        {
            error = "Unsafe staged backup manifest path: " + path;
            return false;
        }
        // `second` is false for a path met before, so the `&&` skips the hashing and the loop goes
        // on; a repeat is no failure.
        if (added.insert (path).second && ! appendStageEntry (*this, staging, path, entries, error))
            return false;
    }
    return true;
}

// Checks in one direction only: every listed file must be there and unchanged, while extra files
// in the folder go unnoticed. That is why the caller tests each path it takes from the descriptor
// against the manifest as well.
bool PendingRestoreJob::verifyStagedFiles (const BackupBundlePackage::ImportPlan& plan, juce::String& error) const
{
    if (stageManifest.empty())
    {
        error = "Pending backup restore staging manifest is missing.";
        return false;
    }
    // The descriptor decides which rows are restored, so its own digest has to be among those
    // compared.
    if (! listsStageEntry (stageManifest, BackupBundlePackage::descriptorPath))
    {
        error = "Pending backup restore staging manifest is missing its restore descriptor.";
        return false;
    }
    juce::String why;
    const auto staging = openStagingFolder (plan.stagingFolder, why);
    if (! staging.isOpen())
    {
        juce::Logger::writeToLog ("[backup-restore] staging folder not read: " + logLineText (why));
        error = "Pending backup restore staging is missing.";
        return false;
    }
    for (const auto& entry : stageManifest)
    {
        // Tested before the path is used to form a file name below the staging folder.
        if (! packageIntegrity::isSafeRelativePath (entry.path))
        {
            error = "Pending backup restore staging manifest contains an unsafe path.";
            return false;
        }
        const auto staged = plan.stagedFileFor (entry.path);
        if (! staged.existsAsFile())
        {
            error = "Pending backup restore staging manifest entry is missing: " + entry.path;
            return false;
        }
        juce::int64 size = -1;
        const auto digest = sha256OfStagedFile (staging, entry.path, size);
        // Any difference counts: a file recorded with 1000 bytes that now has 1001 fails on the
        // size, and one edited without changing its length fails on the digest.
        if (size != entry.sizeBytes || digest != entry.sha256)
        {
            error = "Pending backup restore staging manifest changed before restore: " + entry.path;
            return false;
        }
    }
    return true;
}

bool BackupBundlePackage::buildImportPlanFromPendingStaging (const PendingRestoreJob& job,
                                                             const juce::File& safeStagingRoot, ImportPlan& plan,
                                                             juce::String& error)
{
    error.clear();
    // Lets go of whatever staging `plan` held on entry, before the reset below forgets which
    // folder that was.
    plan.discardStaging();
    plan = ImportPlan();

    if (job.stagingFolder == juce::File() || ! job.stagingFolder.isDirectory())
    {
        error = "Pending backup restore staging is missing.";
        return false;
    }
    // These first two checks return directly and not through `fail`, which discards the plan's
    // staging. `plan` names no folder yet, so a job pointing outside the root leaves that folder
    // untouched. The root itself is refused too, as `isAChildOf` is true only for something inside
    // it.
    if (safeStagingRoot == juce::File() || ! job.stagingFolder.isAChildOf (safeStagingRoot))
    {
        error = "Pending backup restore staging is outside the safe staging root.";
        return false;
    }

    plan.packageFile = job.packageFile;
    plan.stagingFolder = job.stagingFolder;
    plan.verified = true;
    // From here on `plan` names the job's folder, so a failure also discards the staging. It
    // returns false so that callers can write `return fail (...)`.
    const auto fail = [&plan, &error] (const juce::String& message)
    {
        error = message;
        plan.discardStaging();
        return false;
    };

    juce::String reason;
    // Has to come before anything is read from the descriptor: the digests show that it is still
    // the one the manifest was made from.
    if (! job.verifyStagedFiles (plan, reason))
        return fail (reason);
    const auto stagePaths = stagePathsOf (job.stageManifest);

    const auto staging = openStagingFolder (plan.stagingFolder, reason);
    const auto descriptorFile = plan.stagedFileFor (descriptorPath);
    if (! descriptorFile.existsAsFile())
        return fail ("Pending backup restore staging is missing its restore descriptor.");
    juce::var descriptor;
    juce::MemoryBlock descriptorBytes;
    // The order matters: the size limit applies while reading, the parser sees only bytes that
    // were read, and the object test needs a parsed value. A staging folder that did not open ends
    // here as well.
    if (! readStagedFile (staging, descriptorPath, PackageJson::maxJsonBytes, descriptorBytes)
        || ! boundedJson::parseBytes (static_cast<const char*> (descriptorBytes.getData()), descriptorBytes.getSize(),
                                      descriptor, reason, PackageJson::maxJsonBytes)
        || descriptor.getDynamicObject() == nullptr)
        return fail ("Pending backup restore descriptor is damaged.");
    if (descriptor["package_type"].toString() != packageType)
        return fail ("Pending backup restore package type is not supported.");

    auto& summary = plan.summary;
    summary.packageFormatVersion = descriptor["backup_format_version"].toString();
    summary.packageType = descriptor["package_type"].toString();
    summary.packageId = descriptor["package_id"].toString();
    summary.backupName = descriptor["backup_name"].toString();
    summary.exportedAt = descriptor["exported_at"].toString();
    summary.appVersion = descriptor["app_version"].toString();
    // Compared as text, so the JSON number 1 and the string "1" both pass.
    if (summary.packageFormatVersion != "1")
        return fail ("Pending backup restore format is not supported.");

    const auto stagedDatabase = plan.stagedFileFor (mediaDatabasePath);
    // A job that wants the database but finds none staged goes on without it, matching
    // `buildStageManifest`, which lists it only when staged. One that is present but not listed is
    // refused.
    if (job.restoreMediaDatabase && stagedDatabase.existsAsFile())
    {
        if (stagePaths.count (mediaDatabasePath) == 0)
            return fail (juce::String ("Pending backup restore staging manifest is missing entry: ") + mediaDatabasePath);
        if (! validateMediaDatabaseFile (stagedDatabase, reason))
            return fail ("Pending backup restore media database is invalid: " + reason);
        plan.mediaDatabaseStaged = true;
        summary.mediaDatabaseIncluded = true;
        plan.stagedMediaDatabase = stagedDatabase;
    }

    if (job.restoreSets)
    {
        if (! readPendingRows (descriptor, "sets", setsPrefix, stagePaths, plan, plan.sets, reason))
            return fail (reason);
        summary.setCount = (int) plan.sets.size();
        // Each Set is validated before it is counted, and the counts add up: Sets with 48 and 20
        // carts, of which 10 and 5 are assigned, give 68 and 15. One bad Set fails the whole
        // restore.
        for (const auto& row : plan.sets)
        {
            if (! validateSetDatabaseFile (row.stagedFile, reason))
                return fail ("Pending backup restore Set database is invalid: " + reason + " (" + row.archivePath + ")");
            int carts = 0, assigned = 0;
            if (! countSetCarts (row.stagedFile, carts, assigned))
                return fail ("Could not inspect staged backup Set cue contents: " + row.archivePath);
            summary.cartCount += carts;
            summary.assignedCartCount += assigned;
        }
    }

    if (job.restoreMediaFiles)
    {
        if (! readPendingRows (descriptor, "media_files", mediaFilesPrefix, stagePaths, plan, plan.mediaFiles, reason))
            return fail (reason);
        summary.mediaFileCount = (int) plan.mediaFiles.size();
        // Follows the rows found, not the job's wish: asking for media when the descriptor lists
        // none leaves this false.
        summary.mediaFilesIncluded = summary.mediaFileCount > 0;
    }
    if (job.restoreOptimisationCache)
    {
        if (! readPendingRows (descriptor, "optimisation_cache_files", cachePrefix, stagePaths, plan,
                               plan.optimisationCacheFiles, reason))
            return fail (reason);
        summary.optimisationCacheFileCount = (int) plan.optimisationCacheFiles.size();
        summary.optimisationCacheIncluded = summary.optimisationCacheFileCount > 0;
    }

    // The media the bundle carries, placed or not by this restore: the paths
    // the restored files recorded are matched against them.
    if (const auto* rows = descriptor["media_files"].getArray())
    {
        // Unlike `readPendingRows`, this skips an unsuitable row instead of failing, and asks for
        // neither a manifest entry nor a staged file. It has to: without `restoreMediaFiles` the
        // manifest does not list the media, and only their names are wanted. The set drops repeats
        // while `carriedMediaPaths` keeps the descriptor's order.
        std::set<juce::String> carried;
        for (const auto& row : *rows)
        {
            const auto path = readDescriptorRow (row).archivePath;
            if (path.startsWith (mediaFilesPrefix) && packageIntegrity::isSafeRelativePath (path)
                && carried.insert (path).second)
                plan.carriedMediaPaths.add (path);
        }
    }

    const auto stagedSettings = plan.stagedFileFor (settingsPath);
    if (job.restoreAppSettings && stagedSettings.existsAsFile())
    {
        if (stagePaths.count (settingsPath) == 0)
            return fail (juce::String ("Pending backup restore staging manifest is missing entry: ") + settingsPath);
        juce::MemoryBlock bytes;
        // A file that cannot be read, is over the limit or is not valid UTF-8 becomes an empty
        // text, and `parseSettingsPayload` then decides what that means.
        const auto text = readStagedFile (staging, settingsPath, PackageJson::maxJsonBytes, bytes)
                              ? textFromUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize()).value_or (juce::String())
                              : juce::String();
        if (! parseSettingsPayload (text, plan.settings, reason))
            return fail (reason);
        summary.settingsKeyCount = plan.settings.size();
    }
    return true;
}
} // namespace plinova
