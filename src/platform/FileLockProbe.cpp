#include "platform/FileLockProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
    std::mutex keptMutex;
    // Descriptors that found a lock, by path. Never closed: see the header.
    std::map<std::string, int> keptDescriptors;

    bool sameFile (int fd, const std::string& path)
    {
        struct stat open {}, named {};
        return ::fstat (fd, &open) == 0 && ::stat (path.c_str(), &named) == 0
            && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }
} // namespace

bool probeExclusiveFileLock (const juce::File& file, int& errorCode)
{
    errorCode = 0;
    const std::string path = file.getFullPathName().toStdString();
    std::lock_guard<std::mutex> guard (keptMutex);

    int fd = -1;
    bool kept = false;
    if (auto it = keptDescriptors.find (path); it != keptDescriptors.end())
    {
        if (sameFile (it->second, path))
        {
            fd = it->second;
            kept = true;
        }
        else
        {
            // The file was replaced; the old descriptor stays open on the old file.
            keptDescriptors.erase (it);
        }
    }
    if (fd < 0)
        fd = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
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

    const bool tested = ::fcntl (fd, F_OFD_GETLK, &lock) == 0;
    if (tested && lock.l_type == F_UNLCK)
    {
        // Nobody holds a lock, so closing drops nothing.
        if (kept)
            keptDescriptors.erase (path);
        ::close (fd);
        return true;
    }

    errorCode = tested ? EAGAIN : errno;
    if (! kept)
        keptDescriptors[path] = fd;
    return false;
}
} // namespace plinova
