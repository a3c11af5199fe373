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

void PreviewPlaylistController::loadCurrent()
{
    if (const auto* current = playlist_.item (playlist_.currentIndex()))
        service_.load (current->file, true);
    else
        service_.stop();
}
} // namespace plinova
