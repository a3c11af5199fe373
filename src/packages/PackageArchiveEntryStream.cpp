/*
 * Inflates one zip entry through libzip and holds it to its declared size. Every byte passes
 * through read(), which setPosition() also uses to skip forward. The first problem goes through
 * fail(), which latches the stream into its failed state.
 */
#include "packages/PackageArchiveEntryStream.h"

#include <zip.h>

namespace plinova
{
PackageArchiveEntryStream::PackageArchiveEntryStream (std::shared_ptr<zip> archive, zip_file* file,
                                                      juce::int64 declaredSize)
    : archive_ (std::move (archive)), file_ (file), declaredSize_ (declaredSize)
{
}

PackageArchiveEntryStream::~PackageArchiveEntryStream()
{
    // The entry is closed in the destructor body, before the archive_ member lets go of the
    // archive it belongs to.
    if (file_ != nullptr)
        zip_fclose (file_);
}

int PackageArchiveEntryStream::fail (const juce::String& reason)
{
    failed_ = true;
    // The first reason is kept, since it names the root cause.
    if (reason_.isEmpty())
        reason_ = reason;
    return -1;
}

int PackageArchiveEntryStream::read (void* destBuffer, int maxBytesToRead)
{
    if (failed_)
        return -1;
    if (maxBytesToRead <= 0)
        return 0;

    const auto remaining = declaredSize_ - position_;
    if (remaining <= 0)
    {
        // The declared size is reached: the entry must end here.
        char probe = 0;
        // A caller must read once more after the last byte to reach this probe; stopping at
        // isExhausted() skips the end check.
        const auto extra = zip_fread (file_, &probe, 1);
        if (extra > 0)
            return fail ("entry inflates past its declared size");
        if (extra < 0)
            return fail (juce::String ("entry data damaged: ") + zip_file_strerror (file_));
        return 0;
    }

    // With 100 bytes left and room for 4096, 100 are requested, so the next call lands in the
    // probe above.
    const auto wanted = (zip_uint64_t) std::min<juce::int64> (remaining, maxBytesToRead);
    const auto got = zip_fread (file_, destBuffer, wanted);
    if (got < 0)
        return fail (juce::String ("entry data damaged: ") + zip_file_strerror (file_));
    if (got == 0)
        return fail ("entry ends before its declared size");

    position_ += got;
    return (int) got;
}

bool PackageArchiveEntryStream::setPosition (juce::int64 newPosition)
{
    // Forward skips only: an inflating stream cannot go back.
    if (newPosition < position_ || failed_)
        return newPosition == position_;
    // Skipped bytes are inflated into a scratch buffer: going from 0 to 10000 reads up to 8192,
    // then the rest. A target past the declared size returns false with the position already moved
    // to the end.
    char buffer[8192];
    while (position_ < newPosition)
    {
        const auto step = (int) std::min<juce::int64> ((juce::int64) sizeof (buffer), newPosition - position_);
        if (read (buffer, step) <= 0)
            return false;
    }
    return true;
}
} // namespace plinova
