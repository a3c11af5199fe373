/*
 * Turns playlist positions into loads on the player service. A chosen index and the end of an item
 * both set the current index first, then go through loadCurrent, which reads it back. The end of
 * an item marks it played before nextIndex runs, because shuffle draws from the unplayed items.
 */
#include "engine/PreviewPlaylistController.h"

#include "engine/PreviewPlayerService.h"

namespace plinova
{
PreviewPlaylistController::PreviewPlaylistController (PreviewPlayerService& service, PreviewPlaylist& playlist)
    : service_ (service), playlist_ (playlist)
{
}

int PreviewPlaylistController::addItem (const juce::String&, const juce::File& file, const juce::String&)
{
    if (file == juce::File())
        return -1;
    const auto index = playlist_.addItem (file);
    service_.enqueuePreload (file);
    return index;
}

void PreviewPlaylistController::playIndex (int index)
{
    if (playlist_.item (index) == nullptr)
        return;
    if (index == playlist_.currentIndex() && service_.getState() == PreviewState::Paused)
    {
        service_.play();
        return;
    }
    playlist_.setCurrentIndex (index);
    loadCurrent();
}

void PreviewPlaylistController::onPlaybackFinished()
{
    const int current = playlist_.currentIndex();
    const auto* item = playlist_.item (current);
    if (item == nullptr || service_.getCurrentFile() != item->file)
        return;
    playlist_.markPlayed (current);
    // Tested before auto-advance, so the item replays even with auto-advance off.
    if (playlist_.repeat == PreviewPlaylist::Repeat::one)
    {
        loadCurrent();
        return;
    }
    const int next = playlist_.autoAdvance ? nextIndex (current) : -1;
    if (next < 0)
    {
        service_.stop();
        return;
    }
    playlist_.setCurrentIndex (next);
    loadCurrent();
}

void PreviewPlaylistController::onDurationKnown (const juce::File& file, double seconds)
{
    playlist_.setDuration (file, seconds);
}

int PreviewPlaylistController::nextIndex (int current)
{
    const bool repeatAll = playlist_.repeat == PreviewPlaylist::Repeat::all;
    if (playlist_.shuffle)
    {
        auto candidates = playlist_.unplayedIndices (current);
        if (candidates.empty() && repeatAll)
        {
            // A new round: with items 0, 1 and 2 and current 1, the candidates become 0 and 2, so
            // the item just heard does not follow itself.
            playlist_.clearPlayed();
            candidates = playlist_.unplayedIndices (current);
            if (candidates.empty())
                return current; // the only item, again
        }
        return candidates.empty() ? -1 : candidates[(size_t) random_.nextInt ((int) candidates.size())];
    }
    if (current + 1 < playlist_.size())
        return current + 1;
    if (! repeatAll)
        return -1;
    // Past the last item the order wraps to 0, which with a single item is that item again.
    playlist_.clearPlayed();
    return 0;
}

void PreviewPlaylistController::loadCurrent()
{
    if (const auto* current = playlist_.item (playlist_.currentIndex()))
        service_.load (current->file, true);
    else
        service_.stop();
}
} // namespace plinova
