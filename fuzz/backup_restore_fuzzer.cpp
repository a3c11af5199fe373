// libFuzzer target over a restore's database step on a scratch profile: a
// staged Set file (an input that begins with SQLite's header) goes through
// the plan's checks, is installed and has its recorded paths pointed at the
// restored copies; any other input is a restore descriptor whose media and
// cache rows are installed. Nothing may crash, hang, write outside the
// scratch folder or leave the profile half changed after a failure. Each run
// works on one small file, so its cost stays bounded.
#include "FuzzInput.h"
#include "backup/BackupBundlePackage.h"
#include "backup/BackupRestoreApply.h"
#include "packages/PackageJson.h"
#include "platform/CancelToken.h"

#include <cstdlib>
#include <cstring>

namespace
{
using plinova::BackupBundlePackage;

constexpr const char sqliteHeader[] = "SQLite format 3";

struct Scratch
{
    plinova::fuzzing::ScratchFolder folder { "-restore-fuzz" };
    juce::File root = folder.path();
    juce::File staging, profile, outside;

    Scratch()
    {
        staging = root.getChildFile ("staging/backup-import-1");
        profile = root.getChildFile ("profile");
        outside = root.getChildFile ("home");
        // "~" is the home folder to the framework: here, a folder whose files
        // must never change.
        outside.createDirectory();
        outside.getChildFile (".profile").replaceWithText ("kept");
        ::setenv ("HOME", outside.getFullPathName().toRawUTF8(), 1);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

BackupBundlePackage::RestoreTargets targetsIn (const juce::File& profile)
{
    BackupBundlePackage::RestoreTargets targets;
    targets.setsFolder = profile.getChildFile ("sets");
    targets.mediaDatabase = profile.getChildFile ("media.db");
    targets.mediaUploadsFolder = profile.getChildFile ("uploads/media");
    targets.optimisationCacheFolder = profile.getChildFile ("cache");
    return targets;
}

void checkOutsideUntouched (const Scratch& s)
{
    const auto files = s.outside.findChildFiles (juce::File::findFilesAndDirectories, true, "*");
    if (files.size() != 1 || s.outside.getChildFile (".profile").loadFileAsString() != "kept")
        std::abort();
}

// A Set file as a bundle stages it: checked as the plan checks it, then restored.
void restoreSetFile (const uint8_t* data, size_t size, BackupBundlePackage::ImportPlan& plan, const Scratch& s)
{
    BackupBundlePackage::FileRow row;
    row.archivePath = "sets/001-show.plinova";
    row.stagedFile = s.staging.getChildFile (row.archivePath);
    row.sourcePath = "/home/alice/Shows/Show.plinova";
    row.stableSetId = "set-1";
    row.stagedFile.getParentDirectory().createDirectory();
    row.stagedFile.replaceWithData (data, size);
    juce::String reason;
    if (! BackupBundlePackage::validateSetDatabaseFile (row.stagedFile, reason))
        return;
    int carts = 0, assigned = 0;
    BackupBundlePackage::countSetCarts (row.stagedFile, carts, assigned);
    plan.sets.push_back (row);
    // Copies the bundle carried, one of them already restored here.
    for (const char* carried : { "library/uploads/media/2024/06/media_000000000001/original.wav",
                                 "library/uploads/media/~/.profile", "library/uploads/media/../x.wav" })
        plan.carriedMediaPaths.add (carried);
    const auto placed = s.profile.getChildFile ("uploads/media/2024/06/media_000000000001/original.wav");
    placed.getParentDirectory().createDirectory();
    placed.replaceWithText ("audio");
}

// A descriptor's media and cache rows, each staged with a few bytes.
void restoreDescriptorRows (const uint8_t* data, size_t size, BackupBundlePackage::ImportPlan& plan, const Scratch& s)
{
    juce::var descriptor;
    juce::String error;
    if (! plinova::PackageJson::parse (plinova::fuzzing::inputText (data, size), descriptor, error)
        || descriptor.getDynamicObject() == nullptr)
        return;
    const auto stage = [&] (const char* key, const char* prefix, std::vector<BackupBundlePackage::FileRow>& rows) {
        if (const auto* list = descriptor[key].getArray())
            for (const auto& value : *list)
            {
                auto row = BackupBundlePackage::readDescriptorRow (value);
                if (! row.archivePath.startsWith (prefix) || rows.size() >= 16)
                    continue;
                row.stagedFile = plan.stagedFileFor (row.archivePath);
                if (row.stagedFile == juce::File() || ! row.stagedFile.isAChildOf (s.staging))
                    continue;
                row.stagedFile.getParentDirectory().createDirectory();
                row.stagedFile.replaceWithText ("staged");
                rows.push_back (row);
                plan.carriedMediaPaths.add (row.archivePath);
            }
    };
    stage ("media_files", BackupBundlePackage::mediaFilesPrefix, plan.mediaFiles);
    stage ("optimisation_cache_files", BackupBundlePackage::cachePrefix, plan.optimisationCacheFiles);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& s = scratch();
    s.staging.deleteRecursively();
    s.profile.deleteRecursively();
    s.staging.createDirectory();
    s.profile.createDirectory();

    BackupBundlePackage::ImportPlan plan;
    plan.verified = true;
    plan.stagingFolder = s.staging;
    if (size >= sizeof (sqliteHeader) && std::memcmp (data, sqliteHeader, sizeof (sqliteHeader)) == 0)
        restoreSetFile (data, size, plan, s);
    else
        restoreDescriptorRows (data, size, plan, s);

    const auto targets = targetsIn (s.profile);
    BackupBundlePackage::ImportResult result;
    juce::String error;
    if (! BackupBundlePackage::applyImportPlan (plan, targets, result, error, {}, {}))
    {
        // A failed restore leaves nothing of its own behind.
        for (const auto& file : s.profile.findChildFiles (juce::File::findFiles, true, "*"))
            if (file.getFileName().contains (".rollback-") || file.isAChildOf (targets.setsFolder))
                std::abort();
    }
    checkOutsideUntouched (s);
    // Every restored file lies inside the profile.
    for (const auto& file : s.root.findChildFiles (juce::File::findFiles, true, "*"))
        if (! file.isAChildOf (s.staging) && ! file.isAChildOf (s.profile) && ! file.isAChildOf (s.outside))
            std::abort();
    return 0;
}
