#include "platform/FileLockProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace plinova
{
bool probeExclusiveFileLock (const juce::File& file, int& errorCode)
{
    errorCode = 0;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        errorCode = errno;
        return false;
    }

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, SQLite's lock bytes included
    lock.l_pid = 0;

    bool free = true;
    if (::fcntl (fd, F_OFD_SETLK, &lock) != 0)
    {
        errorCode = errno;
        free = false;
    }
    else
    {
        lock.l_type = F_UNLCK;
        ::fcntl (fd, F_OFD_SETLK, &lock);
    }

    ::close (fd);
    return free;
}
} // namespace plinova
