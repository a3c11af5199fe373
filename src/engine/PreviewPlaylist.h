#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// One previewed media library asset.
struct PreviewPlaylistItem
{
    juce::File file;
    double durationSeconds = 0.0; // 0 until the player has decoded the file
    bool played = false;          // played to its end
};

// Everything previewed so far (items are only appended), the current one and
// what happens when an item plays to its end.
class PreviewPlaylist
{
public:
    enum class Repeat
    {
        off,
        one,
        all
    };

    // Appends and answers the new index.
    int addItem (const juce::File& file);
    int size() const noexcept { return (int) items_.size(); }
    const PreviewPlaylistItem* item (int index) const;
    int currentIndex() const noexcept { return currentIndex_; }
    void setCurrentIndex (int index) noexcept { currentIndex_ = index; }

    void setDuration (const juce::File& file, double seconds);
    void markPlayed (int index);
    void clearPlayed();
    // The indices of the items not yet played, leaving out `except`.
    std::vector<int> unplayedIndices (int except) const;

    Repeat repeat = Repeat::off;
    bool autoAdvance = true;
    bool shuffle = false;

private:
    std::vector<PreviewPlaylistItem> items_;
    int32_t currentIndex_ = -1;
};
} // namespace plinova
