/*
 * Measures the stored bytes of a path against the system's limit and words the refusal, while
 * fileAtPath lets juce::File see a text that has passed.
 */
#include "platform/PathLength.h"

#include <cstring>

namespace plinova
{
bool fitsPathLength (const juce::String& path) noexcept
{
    // Counting stops one byte past the limit, so a huge text costs no more than a slightly
    // overlong one.
    return ::strnlen (path.toRawUTF8(), (size_t) maxPathBytes + 1) <= (size_t) maxPathBytes;
}

size_t storedPathBytes (const juce::String& path) noexcept
{
    return std::strlen (path.toRawUTF8());
}

juce::String overlongPathReason (size_t bytes, const juce::String& subject)
{
    return subject + " of " + juce::String ((juce::int64) bytes) + " bytes is longer than the "
           + juce::String (maxPathBytes) + " bytes a path may have on this system.";
}

juce::String overlongPathReason (const juce::String& path, const juce::String& subject)
{
    return overlongPathReason (storedPathBytes (path), subject);
}

juce::File fileAtPath (const juce::String& path)
{
    return fitsPathLength (path) && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace plinova
