// How large a backup may be: one rule for the export and the restore, and
// the free space of every drive a restore writes to.

#include "backup/BackupBundleLimits.h"
#include "backup/BackupTestSupport.h"
#include "packages/PackageArchiveReader.h"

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
        { profile.getChildFile ("sets"), { 100 * mib } },
        { profile.getChildFile ("media.db"), { 50 * mib } },
        { media.getChildFile ("uploads/media"), { gib } },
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
        limits.blockBytesOf = [] (const juce::File&) { return juce::int64 (4096); };
        limits.driveOf = [&] (const juce::File& folder)
        { return c.oneDrive || folder.isAChildOf (profile) || folder == profile ? std::uint64_t (1) : std::uint64_t (2); };
        limits.freeBytesOf = [&] (const juce::File& folder)
        { return c.oneDrive || folder.isAChildOf (profile) || folder == profile ? c.profileFree : c.mediaFree; };
        EXPECT_EQ (describeRestoreSpaceRefusal (writes, limits), c.expected) << c.what;
    }
}

// Unpacked into staging, each entry takes whole blocks and so does each
// folder holding entries: 300 one-byte files in 100 folders take 400 blocks.
TEST (BundleLimits, ABundleUnpacksToWholeBlocks)
{
    TempFolder temp;
    PackageArchiveWriter writer;
    for (int i = 0; i < 300; ++i)
        writer.addText ("library/uploads/media/2024/06/media_" + juce::String (i % 100) + "/" + juce::String (i) + ".wav", "x");
    juce::String error;
    const auto bundle = temp.file ("tiny.zip");
    ASSERT_TRUE (writer.writeTo (bundle, nullptr, {}, error)) << error;
    PackageArchiveReader archive;
    ASSERT_EQ (archive.open (bundle, error), PackageArchiveReader::OpenResult::ok) << error;
    EXPECT_EQ (measureBundle (archive).totalBytes, 300);
    EXPECT_EQ (measureBundle (archive, 4096).totalBytes, 400 * 4096);
}

// A file takes whole blocks of its drive, and so does each folder the
// restore makes: 60,000 one-byte files on a 400 MiB drive of 4 KiB blocks
// need 234 MiB and leave less than the reserve; a drive with 0 bytes free is
// full, not unknown, and is named.
TEST (BundleLimits, FreeSpaceIsCountedInTheDrivesBlocks)
{
    TempFolder temp;
    const auto media = temp.file ("uploads/media");
    ASSERT_TRUE (media.createDirectory());
    const auto tiny = [] (size_t files, juce::int64 bytes) { return std::vector<juce::int64> (files, bytes); };
    const auto needs = [&] (juce::int64 needed, const juce::String& has)
    {
        return "Not enough free space to restore this backup: it needs " + juce::File::descriptionOfSizeInBytes (needed)
               + " (and 256.0 MB kept free) on the drive holding " + media.getFullPathName() + ", which " + has;
    };
    const struct
    {
        const char* what;
        RestoreWrite write;
        juce::int64 freeBytes, blockBytes;
        juce::String expected;
    } cases[] = {
        { "60,000 one-byte files", { media, tiny (60000, 1), 0 }, 400 * mib, 4096,
          needs (60000 * juce::int64 (4096), "has " + juce::File::descriptionOfSizeInBytes (400 * mib) + " free.") },
        { "20,000 one-byte files", { media, tiny (20000, 1), 0 }, 400 * mib, 4096, {} },
        { "20,000 files in 20,000 new folders", { media, tiny (20000, 1), 20000 }, 400 * mib, 4096,
          needs (40000 * juce::int64 (4096), "has " + juce::File::descriptionOfSizeInBytes (400 * mib) + " free.") },
        { "a block and a byte take two", { media, { 4097 }, 0 }, 256 * mib + 8192, 4096, {} },
        { "one byte over", { media, { 4097 }, 0 }, 256 * mib + 8191, 4096,
          needs (8192, "has " + juce::File::descriptionOfSizeInBytes (256 * mib + 8191) + " free.") },
        { "a full drive", { media, { 1 }, 0 }, 0, 4096, needs (4096, "is full.") },
        { "a drive that cannot be asked", { media, tiny (60000, 1), 0 }, -1, 4096, {} },
        { "no block size known", { media, tiny (60000, 1), 0 }, 300 * mib, 0, {} },
    };
    for (const auto& c : cases)
    {
        auto limits = bundleLimits();
        limits.freeBytesOf = [&c] (const juce::File&) { return c.freeBytes; };
        limits.blockBytesOf = [&c] (const juce::File&) { return c.blockBytes; };
        EXPECT_EQ (describeRestoreSpaceRefusal ({ c.write }, limits), c.expected) << c.what;
    }
}
} // namespace
} // namespace plinova::test
