#pragma once

#include "deck/DeckUiController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
class WaveformProvider;
namespace deck { class DeckQueueStore; class DeckMarkerStore; }

// The deck panel in the right sidebar. For now it paints its background and
// heading and keeps what it is handed; transport, pitch, jog, waveform strips
// and the playlist come with the deck's own work.
class SidebarDeckComponent final : public juce::Component
{
public:
    SidebarDeckComponent() { setName ("DeckPanel"); }

    // Null points the panel back at its own do-nothing controller.
    void setController (deck::DeckUiController* controller) { controller_ = controller != nullptr ? controller : &nullController_; }
    deck::DeckUiController& controller() noexcept { return *controller_; }
    bool usesOwnController() const noexcept { return controller_ == &nullController_; }

    void setWaveformProvider (WaveformProvider* provider) { waveformProvider_ = provider; }
    void setQueueStore (deck::DeckQueueStore* store) { queueStore_ = store; }
    void setMarkerStore (deck::DeckMarkerStore* store) { markerStore_ = store; }

    void refreshFromController() { repaint(); }
    void reloadPlaylist() { repaint(); }
    // Loads a file into the deck outside the queue. Stand-in: keeps the track
    // it was given until the deck's own loading takes over.
    void loadTrack (const juce::File& file, const juce::String& assetId)
    {
        loadedFile_ = file;
        loadedAssetId_ = assetId;
        repaint();
    }
    const juce::File& loadedFile() const noexcept { return loadedFile_; }
    const juce::String& loadedAssetId() const noexcept { return loadedAssetId_; }

    void paint (juce::Graphics&) override;

    std::function<float (const juce::String& assetId)> gainForAsset;
    std::function<void (bool listenOn)> onListenChanged;
    std::function<void (const juce::StringArray& paths)> onFilesDropped;
    std::function<void (const juce::StringArray& paths)> onPlaylistFilesDropped;
    std::function<void (int count)> onPlaylistAddFailed;
    std::function<void()> onTrackEnded;
    std::function<juce::StringArray (const juce::String& folderKey)> assetsForLibraryFolder;

private:
    deck::NullDeckController nullController_;
    deck::DeckUiController* controller_ = &nullController_;
    WaveformProvider* waveformProvider_ = nullptr;
    deck::DeckQueueStore* queueStore_ = nullptr;
    deck::DeckMarkerStore* markerStore_ = nullptr;
    juce::File loadedFile_;
    juce::String loadedAssetId_;
};
} // namespace plinova
