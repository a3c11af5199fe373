#pragma once

#include "engine/PreviewPlaylist.h"

#include <juce_core/juce_core.h>

namespace plinova
{
class PreviewPlayerService;

// Drives the preview player from the playlist: appending queues the item's
// decode, playing an index loads it with auto-play (or resumes the paused
// current item).
class PreviewPlaylistController
{
public:
    PreviewPlaylistController (PreviewPlayerService& service, PreviewPlaylist& playlist);

    // The asset id and title are not used; answers the new index.
    int addItem (const juce::String& assetId, const juce::File& file, const juce::String& title);
    void playIndex (int index);

private:
    void loadCurrent();

    PreviewPlayerService& service_;
    PreviewPlaylist& playlist_;
};
} // namespace plinova
