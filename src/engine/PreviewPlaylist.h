#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
class PreviewPlayerService;

// One previewed media library asset.
struct PreviewPlaylistItem
{
    juce::File file;
};

// Everything previewed so far (items are only appended) and the current one.
class PreviewPlaylist
{
public:
    // Appends and answers the new index.
    int addItem (const juce::File& file);
    int size() const noexcept { return (int) items_.size(); }
    const PreviewPlaylistItem* item (int index) const;
    int currentIndex() const noexcept { return currentIndex_; }
    void setCurrentIndex (int index) noexcept { currentIndex_ = index; }

private:
    std::vector<PreviewPlaylistItem> items_;
    int32_t currentIndex_ = -1;
};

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
