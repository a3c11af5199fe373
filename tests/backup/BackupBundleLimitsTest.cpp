// How large a backup may be: one rule for the export and the restore, and
// the free space of every drive a restore writes to.

#include "backup/BackupBundleLimits.h"
#include "backup/BackupTestSupport.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
constexpr juce::int64 gib = juce::int64 (1) << 30;
constexpr juce::int64 mib = juce::int64 (1) << 20;

// A whole profile is no package shared between users: 18 GB of backup or a
// 5 GiB recording passes; only the lists the restore reads whole are bounded.
TEST (BundleLimits, ABackupIsBoundOnlyByWhatTheRestoreReadsWholeAndTheDrive)
{
    const auto limits = bundleLimits();
    const struct
    {
        const char* what;
        BundleMeasure measure;
        juce::int64 freeBytes;
        bool refused;
    } cases[] = {
        { "five 3.5 GB files", { 18350 * mib, 3500 * mib, 4096, 1024 }, -1, false },
        { "one file over 4 GiB", { 6 * gib, 5 * gib, 4096, 1024 }, -1, false },
        { "a drive with room", { 18350 * mib, 3500 * mib, 4096, 1024 }, 20 * gib, false },
        { "a drive without room", { 18350 * mib, 3500 * mib, 4096, 1024 }, 18 * gib, true },
        { "a file list too long to read", { gib, mib, limits.maxDescriptorBytes + 1, 1024 }, -1, true },
        { "a checksum list too long to read", { gib, mib, 4096, limits.maxChecksumListBytes + 1 }, -1, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeBundleRefusal (c.measure, c.freeBytes, limits).isNotEmpty(), c.refused) << c.what;
}

// What each drive must hold is the sum of every part of the restore that
// goes to it, with the reserve once per drive; the first drive short of room
// is named by the first place written on it.
TEST (BundleLimits, FreeSpaceIsCountedPerDriveOverEveryTarget)
{
    TempFolder temp;
    const auto profile = temp.file ("profile");
    const auto media = temp.file ("media");
    ASSERT_TRUE (profile.createDirectory() && media.createDirectory());
    const std::vector<RestoreWrite> writes = {
        { profile.getChildFile ("sets"), 100 * mib },
        { profile.getChildFile ("media.db"), 50 * mib },
        { media.getChildFile ("uploads/media"), gib },
    };
    const auto refusal = [] (const juce::File& named, juce::int64 needs, juce::int64 has)
    {
        return "Not enough free space to restore this backup: it needs " + juce::File::descriptionOfSizeInBytes (needs)
               + " (and 256.0 MB kept free) on the drive holding " + named.getFullPathName() + ", which has "
               + juce::File::descriptionOfSizeInBytes (has) + " free.";
    };
    const struct
    {
        const char* what;
        bool oneDrive;
        juce::int64 profileFree, mediaFree;
        juce::String expected;
    } cases[] = {
        { "both drives with room", false, gib, 2 * gib, {} },
        { "the profile's drive short", false, 300 * mib, 2 * gib,
          refusal (profile.getChildFile ("sets"), 150 * mib, 300 * mib) },
        { "the media drive short", false, gib, gib, refusal (media.getChildFile ("uploads/media"), gib, gib) },
        { "each part fits alone, not all on one drive", true, 1300 * mib, 1300 * mib,
          refusal (profile.getChildFile ("sets"), 150 * mib + gib, 1300 * mib) },
    };
    for (const auto& c : cases)
    {
        auto limits = bundleLimits();
        limits.driveOf = [&] (const juce::File& folder)
        { return c.oneDrive || folder.isAChildOf (profile) || folder == profile ? std::uint64_t (1) : std::uint64_t (2); };
        limits.freeBytesOf = [&] (const juce::File& folder)
        { return c.oneDrive || folder.isAChildOf (profile) || folder == profile ? c.profileFree : c.mediaFree; };
        EXPECT_EQ (describeRestoreSpaceRefusal (writes, limits), c.expected) << c.what;
    }
}
} // namespace
} // namespace plinova::test
