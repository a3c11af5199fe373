/*
 * Owns one POSIX descriptor, with any negative value meaning none, and does whole reads and writes
 * on it. Both loops retry calls a signal interrupted and carry on after partial transfers.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
void FileDescriptor::reset (int next) noexcept
{
    if (fd_ >= 0)
        ::close (fd_);
    fd_ = next;
}

juce::File FileDescriptor::path() const
{
    if (fd_ < 0)
        return {};
    // Linux resolves this entry through the descriptor, so the path works only while it stays
    // open.
    return juce::File ("/proc/self/fd/" + juce::String (fd_));
}

juce::int64 FileDescriptor::size() const
{
    struct stat info {};
    if (fd_ < 0 || ::fstat (fd_, &info) != 0)
        return -1;
    return (juce::int64) info.st_size;
}

juce::int64 FileDescriptor::readAt (juce::int64 offset, void* buffer, juce::int64 size) const
{
    if (fd_ < 0 || offset < 0 || size < 0)
        return -1;
    auto* bytes = static_cast<char*> (buffer);
    juce::int64 done = 0;
    while (done < size)
    {
        // pread leaves the file position alone, so reads do not shift where writeAll() writes
        // next.
        const auto got = ::pread (fd_, bytes + done, (size_t) (size - done), (off_t) (offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // End of file: the count returned is then smaller than the size asked for.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool FileDescriptor::writeAll (const void* bytes, size_t size) const
{
    if (fd_ < 0)
    {
        errno = EBADF;
        return false;
    }
    const auto* next = static_cast<const char*> (bytes);
    while (size > 0)
    {
        const auto written = ::write (fd_, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A zero return sets no errno, so one is supplied for the caller.
            if (written == 0)
                errno = EIO;
            return false;
        }
        next += written;
        size -= (size_t) written;
    }
    return true;
}
} // namespace plinova
