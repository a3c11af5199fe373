#include "backup/BackupBundlePackage.h"
#include "platform/SystemErrorText.h"

#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "platform/AppDataPaths.h"
#include "platform/CancelToken.h"
#include "platform/ChildFileWithin.h"
#include "platform/DriveSpace.h"
#include "platform/RealFolderHandle.h"
#include "platform/Utf8Text.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr int stagingBlockBytes = 128 * 1024;
const char* const importCanceledMessage = "Backup import canceled";
constexpr const char* stagingFolderText = "Backup restore: staging folder";

// The profile of a staging root, <profile>/staging/backup-import.
juce::File profileOfStagingRoot (const juce::File& stagingRoot)
{
    return stagingRoot.getParentDirectory().getParentDirectory();
}

juce::String withPathList (const char* label, const juce::StringArray& paths)
{
    return paths.isEmpty() ? juce::String() : juce::String (label) + paths.joinIntoString (",");
}

// Runs `work` with the folder that holds `relativePath` below `top` and the
// file's name there, each folder on the way opened (made first when
// `create`) through the one above it, never through a link. False, with the
// reason in `why`, when a folder on the way cannot be.
template <typename Work>
bool inFolderHolding (const RealFolderHandle& top, const juce::String& relativePath, bool create, juce::String& why,
                      Work&& work)
{
    const auto pieces = juce::StringArray::fromTokens (relativePath, "/", "");
    if (pieces.isEmpty())
    {
        why = "no file is given";
        return false;
    }
    RealFolderHandle inner;
    const RealFolderHandle* holder = &top;
    for (int i = 0; i < pieces.size() - 1; ++i)
    {
        auto next = create ? holder->openFolderCreating (pieces[i], why) : holder->openFolder (pieces[i], why);
        if (! next.isOpen())
            return false;
        inner = std::move (next);
        holder = &inner;
    }
    return work (*holder, pieces[pieces.size() - 1]);
}

// One build of a plan: the open bundle, its checksum list and the failure paths.
struct ImportRun
{
    BackupBundlePackage::ImportPlan& plan;
    juce::String& error;
    double* progress = nullptr;
    const CancelToken& cancel;
    PackageArchiveReader archive;
    juce::StringArray listedPaths;
    std::set<juce::String> listedPathSet; // the same, to look a path up without a scan
    std::set<juce::String> rowPaths; // the descriptor's entries, each staged and restored once
    // The plan's staging folder, open: everything is staged and read back
    // through it, wherever its path may lead meanwhile.
    RealFolderHandle staging;

    bool fail (const juce::String& message)
    {
        error = message;
        discardStaging();
        return false;
    }

    bool takeCancelPath()
    {
        error = importCanceledMessage;
        discardStaging();
        if (progress != nullptr)
            *progress = 0.0;
        return false;
    }

    // What was staged goes from the folder it was staged in, even when
    // its path no longer leads there; then the folder by its path.
    void discardStaging()
    {
        if (staging.isOpen())
            staging.removeEverythingInside();
        staging = {};
        plan.discardStaging();
    }

    // A staged file opened again through the staging folder, to be read back.
    FileDescriptor openStaged (const juce::String& archivePath, juce::String& why) const
    {
        FileDescriptor file;
        inFolderHolding (staging, archivePath, false, why, [&] (const RealFolderHandle& folder, const juce::String& name) {
            file = folder.openRegularFile (name, why);
            return file.isOpen();
        });
        return file;
    }

    bool failToReadBack (const juce::String& why)
    {
        return fail ("Could not read back backup import staging file: " + why);
    }

    bool stageEntry (const juce::String& archivePath, juce::File& stagedFile)
    {
        if (cancel.isCanceled())
            return takeCancelPath();
        if (! packageIntegrity::isSafeRelativePath (archivePath))
            return fail ("Unsafe backup package entry path: " + archivePath);
        if (listedPathSet.count (archivePath) == 0)
            return fail ("Backup package checksum manifest is missing required entry: " + archivePath);
        const int index = archive.indexOf (archivePath);
        if (index < 0)
            return fail ("Backup package is missing required entry: " + archivePath);

        const auto target = plan.stagedFileFor (archivePath);
        if (target == juce::File())
            return fail ("Unsafe backup package entry path: " + archivePath);
        juce::String reason;
        if (! BackupBundlePackage::stageZipEntry (archive, index, staging, archivePath, cancel, reason))
        {
            if (cancel.isCanceled())
                return takeCancelPath();
            return fail (reason.isNotEmpty() ? reason : "Could not stage backup package entry: " + archivePath);
        }
        stagedFile = target;
        return true;
    }

    bool stageRows (const juce::var& descriptor, const char* key, const juce::String& prefix,
                    std::vector<BackupBundlePackage::FileRow>& rows)
    {
        const auto* list = descriptor[key].getArray();
        if (list == nullptr)
            return true;
        for (const auto& value : *list)
        {
            if (value.getDynamicObject() == nullptr)
                return fail ("Backup restore descriptor contains a damaged file row.");
            auto row = BackupBundlePackage::readDescriptorRow (value);
            if (! row.archivePath.startsWith (prefix))
                return fail ("Backup restore descriptor contains an unexpected entry path: " + row.archivePath);
            if (! rowPaths.insert (row.archivePath).second)
                return fail ("Backup restore descriptor names the entry " + row.archivePath + " more than once.");
            if (! stageEntry (row.archivePath, row.stagedFile))
                return false;
            rows.push_back (std::move (row));
        }
        return true;
    }
};
} // namespace

juce::File backupImportStagingRoot()
{
    return appDataFolder().getChildFile ("staging").getChildFile ("backup-import");
}

juce::File BackupBundlePackage::ImportPlan::stagedFileFor (const juce::String& archivePath) const
{
    if (stagingFolder == juce::File() || ! packageIntegrity::isSafeRelativePath (archivePath))
        return {};
    return childFileWithin (stagingFolder, archivePath);
}

void BackupBundlePackage::ImportPlan::discardStaging()
{
    removeBackupStagingFolder (stagingFolder);
    stagingFolder = juce::File();
}

bool isRemovableBackupStaging (const juce::File& stagingFolder, const juce::File& stagingRoot)
{
    if (stagingFolder == juce::File() || stagingRoot == juce::File() || ! stagingFolder.isAChildOf (stagingRoot))
        return false;
    return RealFolderHandle::openToRemove (stagingFolder, profileOfStagingRoot (stagingRoot), stagingFolderText).isOpen();
}

void removeBackupStagingFolder (const juce::File& stagingFolder)
{
    if (stagingFolder == juce::File())
        return;
    // An import's staging folder lies in <profile>/staging/backup-import: it
    // goes only when no folder from the profile down to it is a link (a
    // plan dropped at start, a restore that failed, finished or was undone),
    // removed through the folders opened on the way.
    const auto root = stagingFolder.getParentDirectory();
    if (! stagingFolder.exists() && ! stagingFolder.isSymbolicLink())
        return;
    juce::String why;
    const auto staging = RealFolderHandle::open (root.getParentDirectory(), profileOfStagingRoot (root), why);
    RealFolderHandle rootFolder;
    if (staging.isOpen())
        rootFolder = staging.openFolder (root.getFileName(), why);
    if (rootFolder.isOpen())
        rootFolder.openFolder (stagingFolder.getFileName(), why);
    if (why.isNotEmpty())
    {
        RealFolderHandle::logLeftAsItIs (stagingFolderText, why);
        return;
    }
    rootFolder.removeFolder (stagingFolder.getFileName());
    // The staging root goes too once no other import is staged in it (a
    // folder that is not empty stays).
    if (root.getFileName() == backupImportStagingRoot().getFileName())
        staging.removeEmptyFolder (root.getFileName());
}

bool BackupBundlePackage::stageZipEntry (PackageArchiveReader& archive, int entryIndex,
                                         const RealFolderHandle& stagingFolder, const juce::String& relativePath,
                                         const CancelToken& cancel, juce::String& error)
{
    if (cancel.isCanceled())
    {
        error = importCanceledMessage;
        return false;
    }
    const auto target = childFileWithin (stagingFolder.folder(), relativePath);
    if (target == juce::File() || ! packageIntegrity::isSafeRelativePath (relativePath))
    {
        error = "Unsafe backup package entry path: " + relativePath;
        return false;
    }
    auto input = archive.createStreamForEntry (entryIndex);
    if (input == nullptr)
    {
        error = "Could not read backup package entry.";
        return false;
    }
    // The drive's free bytes are asked only once a write failed: a write
    // that a full drive cuts short sets no error of its own.
    const auto writeFailure = [&target] (int code)
    {
        return describeStagingWriteFailure (target, code != 0 ? systemErrorText (code) : juce::String(),
                                            freeBytesOnDrive (target.getParentDirectory()));
    };

    juce::String why;
    const bool reached = inFolderHolding (stagingFolder, relativePath, true, why,
                                          [&] (const RealFolderHandle& folder, const juce::String& name) {
        folder.removeFile (name);
        auto output = folder.createFile (name, why);
        if (! output.isOpen())
        {
            error = writeFailure (errno);
            return false;
        }
        const auto abandon = [&] (const juce::String& message)
        {
            error = message;
            output.reset();
            folder.removeFile (name);
            return false;
        };
        juce::HeapBlock<char> block ((size_t) stagingBlockBytes);
        while (! input->isExhausted())
        {
            if (cancel.isCanceled())
                return abandon (importCanceledMessage);
            const int got = input->read (block.get(), stagingBlockBytes);
            if (got < 0)
                return abandon ("Could not read backup package entry.");
            if (got == 0)
                break;
            if (! output.writeAll (block.get(), (size_t) got))
                return abandon (writeFailure (errno));
        }
        if (::close (output.release()) != 0)
            return abandon (writeFailure (errno));
        return true;
    });
    if (! reached && error.isEmpty())
        error = "Could not create backup import staging folder: " + why;
    return reached;
}

juce::String BackupBundlePackage::describeStagingWriteFailure (const juce::File& target,
                                                              const juce::String& systemReason,
                                                              juce::int64 freeBytes)
{
    auto text = "Could not write backup import staging file: " + target.getFullPathName();
    if (systemReason == systemErrorText (ENOSPC) || (freeBytes >= 0 && freeBytes < stagingBlockBytes))
        return text + ": the drive it is on is full.";
    if (systemReason.isNotEmpty())
        text << ": " << systemReason;
    return text;
}

bool BackupBundlePackage::buildImportPlan (const juce::File& package, const juce::File& stagingRoot, ImportPlan& plan,
                                           juce::String& error, double* progress, const CancelToken& cancel,
                                           const std::function<void (const juce::String&)>& stage,
                                           const BundleLimits& limits)
{
    error.clear();
    plan.discardStaging();
    plan = ImportPlan();
    if (progress != nullptr)
        *progress = 0.0;

    ImportRun run { plan, error, progress, cancel, {}, {}, {}, {}, {} };
    if (cancel.isCanceled())
        return run.takeCancelPath();

    // The bounds of a package, by the declared sizes alone: a bundle that
    // would not fit is refused before its gigabytes are hashed or staged.
    {
        PackageArchiveReader sizes;
        juce::String reason;
        if (sizes.open (package, reason) == PackageArchiveReader::OpenResult::ok)
            if (const auto tooLarge = describeBundleRefusal (measureBundle (sizes, blockBytesForTarget (stagingRoot, limits)),
                                                             freeBytesForTarget (stagingRoot, limits), limits);
                tooLarge.isNotEmpty())
                return run.fail (tooLarge);
    }

    if (stage)
        stage ("Verifying backup package...");
    const auto verification = packageIntegrity::verifyPackageFile (package, progress, cancel.asPredicate());
    if (verification.canceled)
        return run.takeCancelPath();
    if (verification.status != packageIntegrity::VerifyStatus::verified)
    {
        error = "Backup package integrity verification failed";
        if (verification.message.isNotEmpty())
            error << ": " << verification.message;
        if (verification.noChecksumManifest)
            error << ": missing checksum manifest";
        error << withPathList (" mismatched=", verification.mismatchedPaths)
              << withPathList (" missing=", verification.missingPaths)
              << withPathList (" invalid=", verification.invalidEntries);
        return false;
    }

    if (! readChecksumPaths (package, run.listedPaths, error))
        return false;
    run.listedPathSet.insert (run.listedPaths.begin(), run.listedPaths.end());
    for (const char* required : { manifestPath, descriptorPath })
        if (! run.listedPaths.contains (required))
            return run.fail (juce::String ("Backup package checksum manifest is missing required entry: ") + required);

    ManifestSummary summary;
    if (! readManifest (package, summary, error))
        return false;
    if (cancel.isCanceled())
        return run.takeCancelPath();

    juce::String reason;
    if (run.archive.open (package, reason) != PackageArchiveReader::OpenResult::ok
        || run.archive.indexOf (descriptorPath) < 0)
        return run.fail ("This backup package is missing its restore descriptor.");
    juce::String descriptorText;
    run.archive.readEntryAsText (descriptorPath, PackageJson::maxJsonBytes, descriptorText, reason);
    juce::var descriptor;
    if (! PackageJson::parse (descriptorText, descriptor, reason) || descriptor.getDynamicObject() == nullptr)
        return run.fail ("This backup package restore descriptor is damaged.");
    if (descriptor["package_type"].toString() != packageType)
        return run.fail ("This package type is not a Plinova Backup Package.");

    // Staged only inside the real profile: through a linked staging folder
    // the copy would be left in another place. The staging folder is made
    // new and private, and opened once: every entry is written into it and
    // read back from it through that opening, so a folder swapped for a link
    // as it appears takes nothing elsewhere.
    juce::String why;
    const auto root = RealFolderHandle::openCreating (stagingRoot, profileOfStagingRoot (stagingRoot), why);
    if (! root.isOpen())
        return run.fail ("Could not create backup import staging folder: " + why);
    const auto stagingName = "backup-import-" + juce::Uuid().toDashedString();
    const auto stagingFolder = root.fileFor (stagingName);
    run.staging = root.makeNewFolder (stagingName, 0700, why);
    if (! run.staging.isOpen())
        return run.fail ("Could not create backup import staging folder: " + why);

    plan.packageFile = package;
    plan.stagingFolder = stagingFolder;
    plan.summary = summary;
    plan.verified = true;
    plan.mediaDatabaseStaged = summary.mediaDatabaseIncluded;

    if (stage)
        stage ("Staging backup contents...");
    juce::File stagedDescriptor;
    if (! run.stageEntry (descriptorPath, stagedDescriptor))
        return false;

    if (summary.mediaDatabaseIncluded)
    {
        if (! run.stageEntry (mediaDatabasePath, plan.stagedMediaDatabase))
            return false;
        const auto staged = run.openStaged (mediaDatabasePath, why);
        if (! staged.isOpen())
            return run.failToReadBack (why);
        if (! validateMediaDatabaseFile (staged.path(), reason))
            return run.fail ("Backup media database is invalid: " + reason);
    }

    if (! run.stageRows (descriptor, "sets", setsPrefix, plan.sets))
        return false;
    for (const auto& row : plan.sets)
    {
        const auto staged = run.openStaged (row.archivePath, why);
        if (! staged.isOpen())
            return run.failToReadBack (why);
        if (! validateSetDatabaseFile (staged.path(), reason))
            return run.fail ("Backup Set database is invalid: " + reason + " (" + row.archivePath + ")");
        int carts = 0, assigned = 0;
        if (! countSetCarts (staged.path(), carts, assigned))
            return run.fail ("Could not inspect restored Set cue contents: " + row.archivePath);
        plan.summary.cartCount += carts;
        plan.summary.assignedCartCount += assigned;
    }

    if (! run.stageRows (descriptor, "media_files", mediaFilesPrefix, plan.mediaFiles)
        || ! run.stageRows (descriptor, "optimisation_cache_files", cachePrefix, plan.optimisationCacheFiles))
        return false;
    for (const auto& row : plan.mediaFiles)
        plan.carriedMediaPaths.add (row.archivePath);

    if (summary.settingsKeyCount > 0)
    {
        juce::File stagedSettings;
        if (! run.stageEntry (settingsPath, stagedSettings))
            return false;
        const auto staged = run.openStaged (settingsPath, why);
        if (! staged.isOpen())
            return run.failToReadBack (why);
        juce::String text;
        if (const auto size = staged.size(); size >= 0 && size <= PackageJson::maxJsonBytes)
        {
            juce::MemoryBlock bytes ((size_t) size);
            if (staged.readAt (0, bytes.getData(), size) == size)
                text = textFromUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize()).value_or (juce::String());
        }
        if (! parseSettingsPayload (text, plan.settings, reason))
            return run.fail (reason);
    }

    if (cancel.isCanceled())
        return run.takeCancelPath();
    // Staged through its opening, the folder must still be where the plan
    // names it: the restore finds the staged files by their paths.
    if (! root.stillHolds (stagingName, run.staging))
        return run.fail ("Backup import staging folder " + stagingFolder.getFullPathName()
                         + " was moved or replaced while the bundle was staged.");
    if (progress != nullptr)
        *progress = 1.0;
    return true;
}
} // namespace plinova
