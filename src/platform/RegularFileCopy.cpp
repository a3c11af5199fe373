/*
 * Copies one file over another through two descriptors, first with copy_file_range and, for a pair
 * it does not serve, with pread and pwrite. Both ways share one source offset, which the kernel
 * advances as it copies, so the second way goes on at the byte where the first stopped.
 */
#include "platform/RegularFileCopy.h"

#include "platform/FileDescriptor.h"
#include "platform/OpenedRegularFile.h"
#include "platform/SystemErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr size_t readCopyBlockBytes = 1024 * 1024;

// The rest of the file by reads and writes, from `offset` on.
bool copyByReads (int from, int to, off_t offset)
{
    juce::HeapBlock<char> block (readCopyBlockBytes);
    for (;;)
    {
        const auto got = ::pread (from, block.get(), readCopyBlockBytes, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;)
        {
            const auto put = ::pwrite (to, block.get() + done, (size_t) (got - done), offset + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
            {
                // A write that takes nothing sets no errno, and the caller builds its message from
                // errno, so a code is supplied here.
                if (put == 0)
                    errno = ENOSPC;
                return false;
            }
            done += put;
        }
        offset += got;
    }
}
} // namespace

bool copyRegularFile (const juce::File& from, const juce::File& to, juce::String& why)
{
    why.clear();
    const auto source = OpenedRegularFile::open (from, why);
    if (! source.isOpen())
        return false;
    struct stat info {};
    if (::fstat (source.descriptor(), &info) != 0)
    {
        why = "cannot read " + from.getFullPathName() + " (" + systemErrorText (errno) + ")";
        return false;
    }
    const auto targetPath = to.getFullPathName();
    FileDescriptor target (openWithoutBlocking (targetPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, info.st_mode & 07777, false));
    if (! target.isOpen())
    {
        // Kept before any text is built, since that may change errno. A FIFO without a reader
        // gives ENXIO when opened for writing without waiting; a folder gives EISDIR.
        const int reason = errno;
        why = reason == ENXIO || reason == EISDIR ? "not a regular file: " + targetPath
                                                  : "cannot write " + targetPath + " (" + systemErrorText (reason) + ")";
        return false;
    }
    ::fchmod (target.get(), info.st_mode & 07777);

    // The kernel's copy first; a drive pair it does not serve is copied by
    // reads and writes from where it stopped.
    off_t offset = 0;
    for (;;)
    {
        // With no target offset given, the kernel writes at the target's own position, which
        // starts at 0 and moves in step with `offset`.
        const auto copied = ::copy_file_range (source.descriptor(), &offset, target.get(), nullptr, readCopyBlockBytes * 16, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            break;
        if (errno == EINTR)
            continue;
        const bool notServed = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF;
        if (notServed && copyByReads (source.descriptor(), target.get(), offset))
            break;
        why = "cannot copy " + from.getFullPathName() + " to " + targetPath + " (" + systemErrorText (errno) + ")";
        return false;
    }
    // Closed by hand because some file systems report a failed write only at close. release()
    // gives the descriptor up first, so the destructor does not close it again.
    if (::close (target.release()) != 0)
    {
        why = "cannot write " + targetPath + " (" + systemErrorText (errno) + ")";
        return false;
    }
    return true;
}
} // namespace plinova
