/*
 * Tests a folder by creating a uniquely named probe file in it and deleting that file at once,
 * returning the reason as text when the creation fails.
 */
#include "platform/FolderWritable.h"
#include "platform/SystemErrorText.h"

#include "platform/ChildFileWithin.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plinova
{
juce::String checkFolderWritable (const juce::File& folder)
{
    const auto named = "The folder \"" + folder.getFullPathName() + "\"";
    if (! folder.isDirectory())
        return named + " does not exist.";

    const auto probe = childFileNamed (folder, ".plinova-write-check-" + juce::Uuid().toDashedString());
    // O_EXCL fails on a name already taken, a symbolic link included, so the file unlinked below
    // is one this call created.
    const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return named + " cannot be written (" + systemErrorText (errno) + ").";
    ::close (fd);
    ::unlink (probe.getFullPathName().toRawUTF8());
    return {};
}
} // namespace plinova
