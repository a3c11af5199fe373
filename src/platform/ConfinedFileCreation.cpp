/*
 * Writes a stream to a file below a folder by walking from one open directory descriptor to the
 * next, so each step is resolved against a folder already held open and not against a path that
 * could change meanwhile. The path is checked in full before anything is created. After the walk
 * the data goes to a temporary name, is flushed, and is renamed within the last opened folder.
 * Folders created on the way stay even when the write later fails.
 */
#include "platform/ConfinedFileCreation.h"
#include "platform/SystemErrorText.h"

#include "platform/RandomUuid.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace plinova
{
namespace
{
bool isPlainPiece (const juce::String& piece)
{
    return piece.isNotEmpty() && piece != "." && piece != ".." && ! piece.containsChar ('\\');
}

bool writeAll (int fd, const char* bytes, size_t size)
{
    // write may take only part of the data: if 600 of 1000 bytes go out, the next round starts at
    // byte 600 with 400 left. An interrupted call is simply repeated.
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= (size_t) written;
    }
    return true;
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset (int next = -1)
    {
        if (fd >= 0)
            ::close (fd);
        fd = next;
    }
};
} // namespace

bool writeStreamBelowFolder (const juce::File& folder, const juce::String& relativePath,
                             juce::InputStream& source, const std::function<bool()>& shouldCancel,
                             juce::String& error)
{
    // Empty pieces survive the split, so "a//b" gives "a", "" and "b" and is refused by the piece
    // check.
    const auto pieces = juce::StringArray::fromTokens (relativePath, "/", "");
    bool plain = ! relativePath.startsWithChar ('/') && ! pieces.isEmpty();
    for (const auto& piece : pieces)
        plain = plain && isPlainPiece (piece);
    if (! plain)
    {
        error = "unsafe path " + relativePath;
        return false;
    }

    Descriptor dir;
    // The starting folder must exist and may itself be reached through a link; the no-follow rule
    // begins with the pieces below it.
    dir.reset (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
    {
        error = "cannot open folder " + folder.getFullPathName() + ": " + systemErrorText (errno);
        return false;
    }

    // Stops before the last piece: for "a/b/c.wav" it enters "a" and "b" and leaves "c.wav" as the
    // file name.
    for (int i = 0; i < pieces.size() - 1; ++i)
    {
        const auto* name = pieces[i].toRawUTF8();
        if (::mkdirat (dir.fd, name, 0755) != 0 && errno != EEXIST)
        {
            error = "cannot create folder " + pieces[i] + ": " + systemErrorText (errno);
            return false;
        }
        // An existing entry passes mkdirat whatever it is; this open is what rejects a link or a
        // plain file under that name.
        const int next = ::openat (dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
        {
            error = "refusing " + pieces[i] + ": not a plain folder";
            return false;
        }
        dir.reset (next);
    }

    const auto leaf = pieces[pieces.size() - 1];
    const auto tempName = leaf + ".tmp-" + makeRandomUuid() + ".part";
    Descriptor out;
    out.reset (::openat (dir.fd, tempName.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0)
    {
        error = "cannot create " + relativePath + ": " + systemErrorText (errno);
        return false;
    }

    // Callers build the reason, errno text included, before this runs, so the close and unlink
    // cannot change the reported error.
    const auto fail = [&] (const juce::String& reason)
    {
        out.reset();
        ::unlinkat (dir.fd, tempName.toRawUTF8(), 0);
        error = reason;
        return false;
    };

    std::vector<char> buffer (1 << 20);
    for (;;)
    {
        if (shouldCancel && shouldCancel())
            return fail ("canceled");
        const int got = source.read (buffer.data(), (int) buffer.size());
        if (got < 0)
            return fail ("cannot read the data for " + relativePath);
        if (got == 0)
            break;
        if (! writeAll (out.fd, buffer.data(), (size_t) got))
            return fail ("cannot write " + relativePath + ": " + systemErrorText (errno));
    }

    // Flushed before the rename, so the final name does not come to stand for data that has not
    // reached the disk.
    if (::fsync (out.fd) != 0)
        return fail ("cannot flush " + relativePath + ": " + systemErrorText (errno));
    out.reset();

    if (::renameat (dir.fd, tempName.toRawUTF8(), dir.fd, leaf.toRawUTF8()) != 0)
    {
        // Taken before unlinkat, which may overwrite errno.
        const juce::String reason = systemErrorText (errno);
        ::unlinkat (dir.fd, tempName.toRawUTF8(), 0);
        error = "cannot move " + relativePath + " into place: " + reason;
        return false;
    }
    ::fsync (dir.fd);
    return true;
}
} // namespace plinova
