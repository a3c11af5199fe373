#pragma once

#include "engine/PreviewPlayerService.h"
#include "engine/PreviewPlaylist.h"

namespace plinova
{
// Plays a preview playlist through the listen player. Stand-in: keeps the
// playlist's bookkeeping; playing comes with the preview player's own work.
class PreviewPlaylistController
{
public:
    PreviewPlaylistController (PreviewPlayerService& player, PreviewPlaylist& playlist)
        : player_ (player), playlist_ (playlist) {}

    void onPlaybackFinished()
    {
        if (juce::isPositiveAndBelow (playlist_.currentIndex, (int) playlist_.items.size()))
            playlist_.items[(size_t) playlist_.currentIndex].played = true;
    }

    void onDurationKnown (const juce::File& file, double seconds)
    {
        for (auto& item : playlist_.items)
            if (item.file == file)
                item.durationSeconds = seconds;
    }

    int addItem (const juce::String& assetId, const juce::File& file, const juce::String& title)
    {
        playlist_.items.push_back ({ assetId, file, title, 0.0, false });
        return (int) playlist_.items.size() - 1;
    }

    PreviewPlayerService& player() noexcept { return player_; }

private:
    PreviewPlayerService& player_;
    PreviewPlaylist& playlist_;
};
} // namespace plinova
