#include "platform/OpenedFileInputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
OpenedFileInputStream::OpenedFileInputStream (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return;
    do
        fd_ = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
}

OpenedFileInputStream::~OpenedFileInputStream()
{
    if (fd_ >= 0)
        ::close (fd_);
}

juce::int64 OpenedFileInputStream::getTotalLength()
{
    struct stat info {};
    if (fd_ < 0 || ::fstat (fd_, &info) != 0)
        return 0;
    return (juce::int64) info.st_size;
}

bool OpenedFileInputStream::isExhausted()
{
    return position_ >= getTotalLength();
}

int OpenedFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (fd_ < 0 || destBuffer == nullptr || maxBytesToRead <= 0)
        return 0;
    auto* bytes = static_cast<char*> (destBuffer);
    int done = 0;
    while (done < maxBytesToRead)
    {
        const auto got = ::pread (fd_, bytes + done, (size_t) (maxBytesToRead - done), (off_t) (position_ + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (int) got;
    }
    position_ += done;
    return done;
}

bool OpenedFileInputStream::setPosition (juce::int64 newPosition)
{
    if (fd_ < 0 || newPosition < 0)
        return false;
    position_ = newPosition;
    return true;
}
} // namespace plinova
