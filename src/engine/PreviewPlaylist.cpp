#include "engine/PreviewPlaylist.h"


namespace plinova
{
int PreviewPlaylist::addItem (const juce::File& file)
{
    items_.push_back ({ file });
    return (int) items_.size() - 1;
}

const PreviewPlaylistItem* PreviewPlaylist::item (int index) const
{
    return juce::isPositiveAndBelow (index, (int) items_.size()) ? &items_[(size_t) index] : nullptr;
}

} // namespace plinova
