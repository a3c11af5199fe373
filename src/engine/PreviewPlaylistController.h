#pragma once

#include "engine/PreviewPlaylist.h"

#include <juce_core/juce_core.h>

namespace plinova
{
class PreviewPlayerService;

// Drives the preview player from the playlist: appending queues the item's
// decode, playing an index loads it with auto-play (or resumes the paused
// current item), and the end of the current item replays it, moves on or
// stops as the playlist's repeat, auto-advance and shuffle say.
class PreviewPlaylistController
{
public:
    PreviewPlaylistController (PreviewPlayerService& service, PreviewPlaylist& playlist);

    // The asset id and title are not used; answers the new index, or -1 when
    // there is no file to add.
    int addItem (const juce::String& assetId, const juce::File& file, const juce::String& title);
    void playIndex (int index);

    // The player reached the end of what it played. Only the end of the
    // current item counts (the cart editor's previews share the player).
    void onPlaybackFinished();
    // Every item of the file takes the length.
    void onDurationKnown (const juce::File& file, double seconds);

private:
    void loadCurrent();
    // The item after the current one, or -1 to stop.
    int nextIndex (int current);

    PreviewPlayerService& service_;
    PreviewPlaylist& playlist_;
    juce::Random random_;
};
} // namespace plinova
