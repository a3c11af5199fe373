/*
 * Opens files through a descriptor that is checked after the open, and reads them whole within a
 * byte limit. openWithoutBlocking does the checked open and reports refusals through errno, which
 * OpenedRegularFile::open turns into words. The methods then work on that descriptor alone, so the
 * path is not looked up again. readAll copies the content out, and the two readWhole functions
 * chain open and readAll, the text one adding the UTF-8 conversion.
 */
#include "platform/OpenedRegularFile.h"
#include "platform/SystemErrorText.h"
#include "platform/Utf8Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
// On success the caller owns the returned descriptor. On failure the result is -1, errno holds the
// reason, and a descriptor opened on the way is closed.
int openWithoutBlocking (const char* path, int flags, mode_t mode, bool folderToo)
{
    // Null and empty paths end like a missing file, so callers need no case of their own for them.
    if (path == nullptr || *path == 0)
    {
        errno = ENOENT;
        return -1;
    }
    int fd = -1;
    // A signal can interrupt open before it does anything, so EINTR means try again rather than
    // fail.
    do
        fd = ::open (path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! (S_ISREG (info.st_mode) || (folderToo && S_ISDIR (info.st_mode))))
    {
        const int reason = S_ISDIR (info.st_mode) ? EISDIR : ENXIO;
        ::close (fd);
        // Set after close, which may itself change errno.
        errno = reason;
        return -1;
    }
    // A regular file reads the same either way; what the caller asked for
    // is what it gets.
    if ((flags & O_NONBLOCK) == 0)
    {
        // Clears the one flag and writes the others back as they were; F_SETFL replaces the whole
        // set, so a flag such as O_APPEND would otherwise be lost.
        const int status = ::fcntl (fd, F_GETFL);
        if (status == -1 || ::fcntl (fd, F_SETFL, status & ~O_NONBLOCK) == -1)
        {
            const int reason = errno;
            ::close (fd);
            errno = reason;
            return -1;
        }
    }
    return fd;
}

OpenedRegularFile OpenedRegularFile::open (const juce::File& file, juce::String& why)
{
    why.clear();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        why = "no file given";
        return {};
    }
    const int fd = openWithoutBlocking (path.toRawUTF8(), O_RDONLY, 0, false);
    if (fd >= 0)
        return OpenedRegularFile (fd);

    // Copied at once, because building the message below may change errno.
    const int reason = errno;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    // readWholeTextFile tests for the start of this message, so a change to the wording must be
    // made there too.
    if (reason == ENOENT || reason == ENOTDIR)
        why = "file not found: " + path;
    else if (reason == ENXIO || reason == EISDIR)
        why = "not a regular file: " + path;
    else
        why = "cannot open " + path + " (" + systemErrorText (reason) + ")";
    return {};
}

OpenedRegularFile OpenedRegularFile::open (const juce::File& file)
{
    juce::String why;
    return open (file, why);
}

juce::int64 OpenedRegularFile::modifiedNs() const
{
    struct stat info {};
    if (! fd_.isOpen() || ::fstat (fd_.get(), &info) != 0)
        return -1;
    // The cast comes before the product so that it is computed in 64 bits: 1 s and 500000000 ns
    // give 1500000000.
    return (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
}

OpenedFileIdentity OpenedRegularFile::identity() const
{
    struct stat info {};
    if (! fd_.isOpen() || ::fstat (fd_.get(), &info) != 0)
        return {};
    // The values follow the field order of OpenedFileIdentity, and they come from one fstat, so
    // they describe the same moment.
    return { (juce::int64) info.st_dev, (juce::int64) info.st_ino, (juce::int64) info.st_size,
             (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec,
             (juce::int64) info.st_ctim.tv_sec * 1000000000 + (juce::int64) info.st_ctim.tv_nsec };
}

OpenedRegularFile OpenedRegularFile::duplicate() const
{
    if (! fd_.isOpen())
        return {};
    // The copy shares its file offset with the original, which is why readAll uses pread with a
    // position of its own.
    return OpenedRegularFile (::fcntl (fd_.get(), F_DUPFD_CLOEXEC, 0));
}

// Fills a separate buffer and swaps it in at the end, so `bytes` stays empty on every failure. The
// messages leave out the file's name; the callers here put it in front.
bool OpenedRegularFile::readAll (juce::MemoryBlock& bytes, juce::int64 maxBytes, juce::String& why) const
{
    bytes.reset();
    why.clear();
    if (! fd_.isOpen())
    {
        why = "no file open";
        return false;
    }
    // Read until the end, one byte past the bound at most: a file that grew
    // after its size was taken is still refused rather than read whole.
    const auto announced = size();
    if (announced > maxBytes)
    {
        why = "holds " + juce::String (announced) + " bytes, more than " + juce::String (maxBytes);
        return false;
    }
    // Room for what the file holds now and the one byte that would be too
    // many; more only if it grows while it is read.
    juce::MemoryBlock read ((size_t) juce::jmax<juce::int64> (announced, 0) + 1);
    juce::int64 position = 0;
    while (position <= maxBytes)
    {
        // Full but not at the end: the file grew, or its size was unknown. A full buffer of 11
        // bytes becomes 11 * 2 + 4096 = 4118, or maxBytes + 1 if that is less.
        if (position == (juce::int64) read.getSize())
            read.setSize ((size_t) juce::jmin (maxBytes + 1, position * 2 + 4096));
        // Stays above zero, since a read of zero bytes would look like the end of the file. With
        // maxBytes 100, a file of 100 bytes leaves room for 1 more; reading nothing there accepts
        // it, reading a byte makes position 101 and refuses it.
        const auto want = (size_t) juce::jmin ((juce::int64) read.getSize(), maxBytes + 1) - (size_t) position;
        const auto got = ::pread (fd_.get(), static_cast<char*> (read.getData()) + position, want, (off_t) position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            why = "cannot be read (" + systemErrorText (errno) + ")";
            return false;
        }
        if (got == 0)
            break;
        position += got;
    }
    if (position > maxBytes)
    {
        why = "holds more than " + juce::String (maxBytes) + " bytes";
        return false;
    }
    read.setSize ((size_t) position);
    bytes.swapWith (read);
    return true;
}

bool readWholeRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, juce::String& why)
{
    bytes.reset();
    const auto opened = OpenedRegularFile::open (file, why);
    if (! opened.isOpen())
        return false;
    if (opened.readAll (bytes, maxBytes, why))
        return true;
    why = file.getFullPathName() + " " + why;
    return false;
}

bool readWholeTextFile (const juce::File& file, juce::int64 maxBytes, juce::String& text, juce::String& why, bool* missing)
{
    text.clear();
    if (missing != nullptr)
        *missing = false;
    juce::MemoryBlock bytes;
    const auto opened = OpenedRegularFile::open (file, why);
    if (! opened.isOpen())
    {
        // Told from the message, as open hands back no error code.
        if (missing != nullptr)
            *missing = why.startsWith ("file not found: ");
        return false;
    }
    if (! opened.readAll (bytes, maxBytes, why))
    {
        why = file.getFullPathName() + " " + why;
        return false;
    }
    auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    // The size test comes first, so an empty or very short file is not read past its end. The
    // casts matter where char is signed and 0xef would compare as negative.
    if (size >= 3 && (unsigned char) data[0] == 0xef && (unsigned char) data[1] == 0xbb && (unsigned char) data[2] == 0xbf)
    {
        data += 3;
        size -= 3;
    }
    auto read = textFromUtf8 (data, size);
    if (! read.has_value())
    {
        why = file.getFullPathName() + " is not UTF-8 text";
        return false;
    }
    text = std::move (*read);
    return true;
}
} // namespace plinova
