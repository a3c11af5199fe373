/*
 * Decides whether a backup bundle or a planned restore fits, and words the refusal when it does
 * not. For a bundle, the archive's declared entry sizes are gathered into a measure, which is then
 * compared with the limits and the free bytes of the unpack drive. For a restore, the planned
 * writes are summed per drive and each sum is compared with that drive's free space. Both routes
 * ask about the nearest existing folder, since a target may not have been made yet, and functions
 * set in the limits take the place of the system's answers.
 */
#include "backup/BackupBundleLimits.h"

#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "platform/DriveSpace.h"

#include <sys/stat.h>

#include <limits>
#include <map>
#include <set>

namespace plinova
{
namespace
{
// The nearest folder that exists on the way up from `target`.
juce::File existingFolderOf (const juce::File& target)
{
    // Climbs one parent at a time: for /a/b/c with only /a present, the result is /a. The
    // comparison with the parent ends the loop at a root, which is its own parent. The result is
    // an empty File when no folder on the way exists.
    auto folder = target;
    while (folder != juce::File() && ! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return folder.isDirectory() ? folder : juce::File();
}

// Folders whose stat call fails all get number 0, so a restore counts them together as one drive.
std::uint64_t deviceOf (const juce::File& folder)
{
    struct stat info {};
    return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 ? (std::uint64_t) info.st_dev : 0;
}

// 0 on a full drive: only a drive that cannot be asked is unknown.
juce::int64 freeBytesOf (const juce::File& folder, const BundleLimits& limits)
{
    return limits.freeBytesOf ? limits.freeBytesOf (folder) : freeBytesOnDrive (folder);
}

juce::int64 blockBytesOf (const juce::File& folder, const BundleLimits& limits)
{
    return limits.blockBytesOf ? limits.blockBytesOf (folder) : blockBytesOnDrive (folder);
}

juce::String sizeText (juce::int64 bytes)
{
    return juce::File::descriptionOfSizeInBytes (bytes);
}

// Compares b with the room left above a, because adding first could overflow. With a five below
// the maximum and b at 10, 10 > 5 gives the maximum. Neither argument may be negative.
juce::int64 saturatingAdd (juce::int64 a, juce::int64 b)
{
    return b > std::numeric_limits<juce::int64>::max() - a ? std::numeric_limits<juce::int64>::max() : a + b;
}
} // namespace

BundleLimits bundleLimits()
{
    // keepFreeBytes keeps the default it has in UnpackLimits, and driveOf and blockBytesOf stay
    // empty.
    BundleLimits limits;
    limits.maxTotalBytes = std::numeric_limits<juce::int64>::max();
    limits.maxEntryBytes = std::numeric_limits<juce::int64>::max();
    limits.maxDescriptorBytes = PackageJson::maxJsonBytes;
    limits.maxChecksumListBytes = packageIntegrity::maxChecksumManifestBytes;
    return limits;
}

BundleMeasure measureBundle (const PackageArchiveReader& archive, juce::int64 blockBytes)
{
    BundleMeasure measure;
    // The largest entry stays as declared; the total is replaced below when a block size above 1
    // is given.
    packageRead::measureDeclaredSizes (archive, measure.totalBytes, measure.largestEntryBytes);
    if (blockBytes > 1)
    {
        // Unpacked, each entry takes whole blocks, and so does each folder
        // that holds entries.
        juce::int64 total = 0;
        // A set, so that a folder shared by many entries costs its block once. With 4096-byte
        // blocks, sets/a of 5000 bytes and sets/b of 100 take 8192 + 4096, plus 4096 for the
        // folder, 16384 in all.
        std::set<juce::String> folders;
        for (int i = 0; i < archive.getNumEntries(); ++i)
        {
            const auto& entry = archive.getEntry (i);
            if (! entry.isFolder)
                total = saturatingAdd (total, bytesInBlocks (entry.size, blockBytes));
            if (const auto folder = entry.name.trimCharactersAtEnd ("/").upToLastOccurrenceOf ("/", false, false);
                folder.isNotEmpty())
                folders.insert (folder);
        }
        measure.totalBytes = saturatingAdd (total, (juce::int64) folders.size() * blockBytes);
    }
    // An entry the archive lacks leaves its size at 0, which passes the caps.
    for (const auto& [path, bytes] : { std::pair { juce::String ("backup/backup.json"), &measure.descriptorBytes },
                                       std::pair { juce::String (packageIntegrity::checksumManifestPath),
                                                   &measure.checksumListBytes } })
        if (const int index = archive.indexOf (path); index >= 0)
            *bytes = archive.getEntry (index).size;
    return measure;
}

juce::int64 checksumLineBytes (const juce::String& archivePath)
{
    // The path counts in UTF-8 bytes, not characters: sets/é.db has 9 characters but 10 bytes,
    // giving 64 + 2 + 10 + 1 = 77.
    return 64 + 2 + (juce::int64) archivePath.getNumBytesAsUTF8() + 1;
}

juce::String describeBundleRefusal (const BundleMeasure& measure, juce::int64 freeBytes, const BundleLimits& limits)
{
    // The two lists are checked before space, so these refusals do not depend on the drive. A size
    // equal to its limit passes.
    if (measure.descriptorBytes > limits.maxDescriptorBytes)
        return "This backup lists more files than a backup can hold: its file list takes "
               + sizeText (measure.descriptorBytes) + ", more than the " + sizeText (limits.maxDescriptorBytes)
               + " a backup may list.";
    if (measure.checksumListBytes > limits.maxChecksumListBytes)
        return "This backup lists more files than a backup can hold: its checksum list takes "
               + sizeText (measure.checksumListBytes) + ", more than the " + sizeText (limits.maxChecksumListBytes)
               + " a backup may list.";
    return packageRead::describeUnpackRefusal (measure.totalBytes, measure.largestEntryBytes, freeBytes, limits);
}

juce::int64 freeBytesForTarget (const juce::File& target, const BundleLimits& limits)
{
    // Unknown must be -1 here, since 0 means a full drive.
    const auto folder = existingFolderOf (target);
    return folder == juce::File() ? -1 : freeBytesOf (folder, limits);
}

juce::int64 blockBytesForTarget (const juce::File& target, const BundleLimits& limits)
{
    // A result of 0 passed on to measureBundle leaves the total as the plain declared sum.
    const auto folder = existingFolderOf (target);
    return folder == juce::File() ? 0 : blockBytesOf (folder, limits);
}

juce::String describeRestoreSpaceRefusal (const std::vector<RestoreWrite>& writes, const BundleLimits& limits)
{
    struct Drive
    {
        // Space is asked of the existing folder, while the refusal text names the target the
        // restore was given.
        juce::File folder, named;
        juce::int64 blockBytes = 0;
        juce::int64 bytes = 0;
    };
    std::vector<Drive> drives; // in the order of their first write
    // Holds positions in drives rather than pointers, which would dangle when the vector grows.
    std::map<std::uint64_t, size_t> byDevice;
    for (const auto& write : writes)
    {
        if ((write.files.empty() && write.folders <= 0) || write.target == juce::File())
            continue;
        const auto folder = existingFolderOf (write.target);
        if (folder == juce::File())
            continue;
        const auto device = limits.driveOf ? limits.driveOf (folder) : deviceOf (folder);
        // The size of drives is the position the next push_back will fill. For a device already
        // known, emplace changes nothing and returns the earlier position, so later writes add to
        // the same sum.
        auto [found, added] = byDevice.emplace (device, drives.size());
        if (added)
            drives.push_back ({ folder, write.target, blockBytesOf (folder, limits), 0 });
        // Each file and each folder takes whole blocks of its drive.
        auto& drive = drives[found->second];
        for (const auto bytes : write.files)
            drive.bytes = saturatingAdd (drive.bytes, bytesInBlocks (bytes, drive.blockBytes));
        // Counts at least one byte a folder when the block size is unknown; otherwise a drive that
        // only gets folders would sum to 0 and be skipped below, even if full.
        for (juce::int64 i = 0; i < write.folders; ++i)
            drive.bytes = saturatingAdd (drive.bytes, juce::jmax<juce::int64> (drive.blockBytes, 1));
    }
    for (const auto& drive : drives)
    {
        const auto available = freeBytesOf (drive.folder, limits);
        // Only a negative answer is skipped as unknown; 0 goes on to be refused as full.
        if (available < 0 || drive.bytes <= 0)
            continue;
        // With 900 MB to write, 200 MB to keep and 1000 MB free, 1100 > 1000 refuses; exactly 1100
        // MB free would pass.
        if (saturatingAdd (drive.bytes, limits.keepFreeBytes) > available)
            return "Not enough free space to restore this backup: it needs " + sizeText (drive.bytes) + " (and "
                   + sizeText (limits.keepFreeBytes) + " kept free) on the drive holding "
                   + drive.named.getFullPathName()
                   + (available == 0 ? juce::String (", which is full.") : ", which has " + sizeText (available) + " free.");
    }
    return {};
}
} // namespace plinova
