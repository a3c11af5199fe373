#pragma once

#include "packages/PackageReadSupport.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace plinova
{
class PackageArchiveReader;

// The one rule for how large a backup bundle may be, which the export holds a
// bundle to before it writes one and the restore before it stages one, so
// that every bundle the program writes it can restore where the drive has
// room. A backup carries the whole profile, so neither its total nor one file
// of it is capped (the package limits are for packages shared between
// users); what stays bounded is what the restore reads whole: its file list
// and its checksum list. The free space of every drive a restore writes to
// must keep keepFreeBytes to spare, each file and folder counted as the whole
// blocks it takes there.
struct BundleLimits : packageRead::UnpackLimits
{
    // The largest restore descriptor and checksum list the restore reads.
    juce::int64 maxDescriptorBytes = 0;
    juce::int64 maxChecksumListBytes = 0;
    // Which drive holds an existing folder (the same number: the same
    // drive). Empty: the system's device number of the folder.
    std::function<std::uint64_t (const juce::File& folder)> driveOf;
    // The block size of the drive that holds an existing folder. Empty: the
    // drive's own (blockBytesOnDrive). The free bytes (freeBytesOf) are the
    // drive's own when empty too, 0 on a full drive.
    std::function<juce::int64 (const juce::File& folder)> blockBytesOf;
};

BundleLimits bundleLimits();

// What the rule looks at in a bundle: the declared sizes of its entries, of
// its restore descriptor and of its checksum list. With a block size, the
// total is what the entries take unpacked on a drive of such blocks: each
// entry and each folder they are in as whole blocks.
struct BundleMeasure
{
    juce::int64 totalBytes = 0;
    juce::int64 largestEntryBytes = 0;
    juce::int64 descriptorBytes = 0;
    juce::int64 checksumListBytes = 0;
};

BundleMeasure measureBundle (const PackageArchiveReader& archive, juce::int64 blockBytes = 0);

// The bytes of the checksum list line naming `archivePath`.
juce::int64 checksumLineBytes (const juce::String& archivePath);

// Empty when a bundle of `measure` keeps to `limits` and, with `freeBytes`
// known (not negative), fits the drive it unpacks to; otherwise the refusal.
juce::String describeBundleRefusal (const BundleMeasure& measure, juce::int64 freeBytes, const BundleLimits& limits);

// The free bytes of the drive that `target` (which need not exist yet) is
// on, as `limits` has them measured; negative when unknown.
juce::int64 freeBytesForTarget (const juce::File& target, const BundleLimits& limits);
// The block size of that drive, as `limits` has it measured; 0 when unknown.
juce::int64 blockBytesForTarget (const juce::File& target, const BundleLimits& limits);

// One place a restore writes to (a folder or a file there, which need not
// exist yet): the size of each file it writes there, and the number of
// folders it makes there.
struct RestoreWrite
{
    juce::File target;
    std::vector<juce::int64> files;
    juce::int64 folders = 0;
};

// Empty when every drive that `writes` go to has room for all of them there
// with keepFreeBytes to spare, each file and folder as the whole blocks it
// takes on that drive; otherwise the refusal, naming the first drive short of
// room by the first target on it (a full drive as full). A drive whose free
// space cannot be told is not refused.
juce::String describeRestoreSpaceRefusal (const std::vector<RestoreWrite>& writes, const BundleLimits& limits);
} // namespace plinova
