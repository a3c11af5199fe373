/*
 * Turns an asset id into the file to play, or nullopt when the resolver fails or gives an empty
 * path.
 */
#include "library/MediaLibrary.h"

#include "library/PlaybackMediaResolver.h"

namespace plinova
{
std::optional<juce::File> MediaLibrary::resolvePlayableFile (const juce::String& assetId) const
{
    const auto resolved = PlaybackMediaResolver (*this).resolve (assetId);
    if (! resolved.ok || resolved.filePath.isEmpty())
        return std::nullopt;
    return juce::File (resolved.filePath);
}
} // namespace plinova
