/*
 * Renames a file with the kernel refusing a taken destination name, falling back to link() and
 * unlink() where that kind of rename is unsupported.
 */
#include "platform/NoReplaceFileMove.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace plinova
{
bool moveFileWithoutReplacing (const juce::File& source, const juce::File& destination, bool* destinationExisted)
{
    if (destinationExisted != nullptr)
        *destinationExisted = false;

    // Both pointers reach into strings the File arguments own, so they stay valid for the whole
    // call.
    const auto from = source.getFullPathName().toRawUTF8();
    const auto to = destination.getFullPathName().toRawUTF8();

    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;

    if (errno == EEXIST)
    {
        if (destinationExisted != nullptr)
            *destinationExisted = true;
        return false;
    }
    // Just these errors lead to the fallback; others, such as EACCES or EXDEV, end the move here.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;

    // No RENAME_NOREPLACE here: link() refuses an existing name as well.
    if (::link (from, to) != 0)
    {
        if (errno == EEXIST && destinationExisted != nullptr)
            *destinationExisted = true;
        return false;
    }
    ::unlink (from);
    return true;
}
} // namespace plinova
