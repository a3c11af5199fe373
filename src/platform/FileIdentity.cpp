/*
 * Asks stat() for the device, inode and size behind a path, turning an empty path or a failed call
 * into nullopt.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace plinova
{
std::optional<FileIdentity> fileIdentity (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return std::nullopt;
    return FileIdentity { (uint64_t) info.st_dev, (uint64_t) info.st_ino, (int64_t) info.st_size };
}
} // namespace plinova
