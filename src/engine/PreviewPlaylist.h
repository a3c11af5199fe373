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
} // namespace plinova
