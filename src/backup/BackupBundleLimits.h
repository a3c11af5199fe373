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
// must keep keepFreeBytes to spare.
struct BundleLimits : packageRead::UnpackLimits
{
    // The largest restore descriptor and checksum list the restore reads.
    juce::int64 maxDescriptorBytes = 0;
    juce::int64 maxChecksumListBytes = 0;
    // Which drive holds an existing folder (the same number: the same
    // drive). Empty: the system's device number of the folder.
    std::function<std::uint64_t (const juce::File& folder)> driveOf;
};

BundleLimits bundleLimits();

// What the rule looks at in a bundle: the declared sizes of its entries, of
// its restore descriptor and of its checksum list.
struct BundleMeasure
{
    juce::int64 totalBytes = 0;
    juce::int64 largestEntryBytes = 0;
    juce::int64 descriptorBytes = 0;
    juce::int64 checksumListBytes = 0;
};

BundleMeasure measureBundle (const PackageArchiveReader& archive);

// The bytes of the checksum list line naming `archivePath`.
juce::int64 checksumLineBytes (const juce::String& archivePath);

// Empty when a bundle of `measure` keeps to `limits` and, with `freeBytes`
// known (not negative), fits the drive it unpacks to; otherwise the refusal.
juce::String describeBundleRefusal (const BundleMeasure& measure, juce::int64 freeBytes, const BundleLimits& limits);

// The free bytes of the drive that `target` (which need not exist yet) is
// on, as `limits` has them measured; negative when unknown.
juce::int64 freeBytesForTarget (const juce::File& target, const BundleLimits& limits);

// One place a restore writes to (a folder or a file there, which need not
// exist yet) and the bytes it writes there.
struct RestoreWrite
{
    juce::File target;
    juce::int64 bytes = 0;
};

// Empty when every drive that `writes` go to has room for all of them there
// with keepFreeBytes to spare; otherwise the refusal, naming the first drive
// short of room by the first target on it. A drive whose free space cannot
// be told is not refused.
juce::String describeRestoreSpaceRefusal (const std::vector<RestoreWrite>& writes, const BundleLimits& limits);
} // namespace plinova
