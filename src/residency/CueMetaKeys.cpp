/*
 * Builds the texts that name media and cues, and hashes such texts. The two hashes are not
 * interchangeable: one runs over code points, the other over UTF-8 bytes.
 */
#include "residency/CueMetaKeys.h"

#include "platform/PathKey.h"

namespace plinova
{
juce::String CueMetaKeys::mediaKeyForAsset (const juce::String& assetId)
{
    return "asset:" + assetId;
}

juce::String CueMetaKeys::mediaKeyForFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    // Paths keep their case here: on Linux two paths that differ only in
    // case name two files.
    return "file:" + canonicalisePathKey (file.getFullPathName())
           + "|size:" + juce::String (file.getSize())
           + "|mtime:" + juce::String (file.getLastModificationTime().toMilliseconds());
}

juce::String CueMetaKeys::cueKey (const juce::String& setId, const juce::String& bankId, int slot)
{
    return setId + "|" + bankId + "|" + juce::String (slot);
}

uint64_t CueMetaKeys::cueKeyHash (const juce::String& key) noexcept
{
    // For "ab" the steps are 0 * 101 + 97 = 97, then 97 * 101 + 98 = 9895.
    uint64_t h = 0;
    for (auto p = key.getCharPointer(); ! p.isEmpty();)
        h = h * 101u + static_cast<uint64_t> (p.getAndAdvance());
    return h;
}

uint64_t CueMetaKeys::textHash (const juce::String& key) noexcept
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (auto p = key.toRawUTF8(); *p != 0; ++p)
    {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the hash.
        h ^= static_cast<uint8_t> (*p);
        h *= 0x100000001b3ull;
    }
    return h;
}
} // namespace plinova
