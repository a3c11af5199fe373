/*
 * Moves, flushes and hard-links files through direct POSIX calls; a move flushes the source's
 * data, renames, then flushes the folders whose entries changed.
 */
#include "platform/DurableFileMove.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace plinova
{
bool syncFileToDisk (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The result is settled before close, which may overwrite errno.
    const bool ok = ::fsync (fd) == 0 || errno == EINVAL; // some file systems cannot sync folders
    ::close (fd);
    return ok;
}

bool moveFileDurably (const juce::File& source, const juce::File& destination)
{
    if (! source.exists())
        return false;
    if (source == destination)
        return true;

    if (source.existsAsFile())
        syncFileToDisk (source);

    // Across file systems rename fails with EXDEV, leaving the source in place.
    if (::rename (source.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return false;

    syncFileToDisk (destination.getParentDirectory());
    // A move between folders changes two directories; within one folder the flush above covers
    // both names.
    if (source.getParentDirectory() != destination.getParentDirectory())
        syncFileToDisk (source.getParentDirectory());
    return true;
}

bool linkFileName (const juce::File& existing, const juce::File& newName)
{
    return ::link (existing.getFullPathName().toRawUTF8(), newName.getFullPathName().toRawUTF8()) == 0;
}
} // namespace plinova
