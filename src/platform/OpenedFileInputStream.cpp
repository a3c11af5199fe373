/*
 * Reads an open file through pread() at the stream's own position_, so the descriptor's shared
 * offset is neither used nor moved. That lets the streams made by sameFile() read side by side
 * without disturbing each other.
 */
#include "platform/OpenedFileInputStream.h"

#include <cerrno>
#include <unistd.h>

namespace plinova
{
OpenedFileInputStream::OpenedFileInputStream (const juce::File& file) : file_ (OpenedRegularFile::open (file, why_))
{
}

OpenedFileInputStream::OpenedFileInputStream (OpenedRegularFile file) : file_ (std::move (file))
{
    if (! file_.isOpen())
        why_ = "no file open";
}

std::unique_ptr<OpenedFileInputStream> OpenedFileInputStream::sameFile() const
{
    auto copy = file_.duplicate();
    if (! copy.isOpen())
        return nullptr;
    return std::make_unique<OpenedFileInputStream> (std::move (copy));
}

juce::int64 OpenedFileInputStream::getTotalLength()
{
    // A negative size becomes 0, which makes isExhausted() true.
    return juce::jmax<juce::int64> (0, file_.size());
}

bool OpenedFileInputStream::isExhausted()
{
    return position_ >= getTotalLength();
}

int OpenedFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (! file_.isOpen() || destBuffer == nullptr || maxBytesToRead <= 0)
        return 0;
    auto* bytes = static_cast<char*> (destBuffer);
    int done = 0;
    // Goes on after short reads until the buffer is full, the file ends or a read fails. Asking
    // for 100 bytes at 950 of a 1000-byte file returns 50 and leaves position_ at 1000.
    while (done < maxBytesToRead)
    {
        const auto got = ::pread (file_.descriptor(), bytes + done, (size_t) (maxBytesToRead - done), (off_t) (position_ + done));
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
    // A position past the end is accepted; reads there return 0.
    if (! file_.isOpen() || newPosition < 0)
        return false;
    position_ = newPosition;
    return true;
}
} // namespace plinova
