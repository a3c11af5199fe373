#pragma once

#include "model/PlaybackRanking.h"

#include <juce_core/juce_core.h>

namespace plinova
{
class MediaLibrary;

// Picks the file to play for a media asset: the best variant that exists on
// disk right now. Keeps no state between calls; message thread (it reads the
// library).
class PlaybackMediaResolver
{
public:
    using Result = PlaybackChoice;

    explicit PlaybackMediaResolver (const MediaLibrary& library) : library_ (library) {}

    Result resolve (const juce::String& assetId) const;

private:
    const MediaLibrary& library_;
};
} // namespace plinova
