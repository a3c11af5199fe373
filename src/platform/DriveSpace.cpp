/*
 * Asks the file system for free space and block size, and rounds a file's size up to whole blocks.
 * Results too large for a signed 64-bit count are held at its maximum.
 */
#include "platform/DriveSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

namespace plinova
{
juce::int64 freeBytesOnDrive (const juce::File& folder)
{
    struct statvfs info {};
    if (folder.getFullPathName().isEmpty() || ::statvfs (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    // f_bavail counts in fragments, so f_frsize comes first and f_bsize is the fallback.
    const auto block = (juce::uint64) (info.f_frsize > 0 ? info.f_frsize : info.f_bsize);
    const auto available = (juce::uint64) info.f_bavail;
    const auto most = (juce::uint64) std::numeric_limits<juce::int64>::max();
    // Compared by division, because the product itself could overflow.
    return block != 0 && available > most / block ? std::numeric_limits<juce::int64>::max()
                                                   : (juce::int64) (available * block);
}

juce::int64 blockBytesOnDrive (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return 0;
    struct statvfs info {};
    if (::statvfs (path.toRawUTF8(), &info) == 0 && info.f_frsize > 0)
        return (juce::int64) info.f_frsize;
    struct stat file {};
    if (::stat (path.toRawUTF8(), &file) == 0 && file.st_blksize > 0)
        return (juce::int64) file.st_blksize;
    return 0;
}

juce::int64 bytesInBlocks (juce::int64 bytes, juce::int64 blockBytes) noexcept
{
    if (bytes <= 0 || blockBytes <= 1)
        return juce::jmax<juce::int64> (bytes, 0);
    // A remainder adds one block: 4097 bytes in 4096-byte blocks make 2 blocks, or 8192 bytes.
    // Adding before dividing could overflow near the maximum.
    const auto blocks = bytes / blockBytes + (bytes % blockBytes != 0 ? 1 : 0);
    return blocks > std::numeric_limits<juce::int64>::max() / blockBytes ? std::numeric_limits<juce::int64>::max()
                                                                        : blocks * blockBytes;
}
} // namespace plinova
