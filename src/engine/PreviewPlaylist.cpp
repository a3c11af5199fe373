/*
 * Keeps the previewed items in a vector whose positions are the indices callers hold, so nothing
 * here removes or reorders an entry.
 */
#include "engine/PreviewPlaylist.h"


namespace plinova
{
int PreviewPlaylist::addItem (const juce::File& file)
{
    items_.push_back ({ file });
    return (int) items_.size() - 1;
}

// The pointer goes into the vector: the next addItem may move the items, so it is not for keeping.
const PreviewPlaylistItem* PreviewPlaylist::item (int index) const
{
    return juce::isPositiveAndBelow (index, (int) items_.size()) ? &items_[(size_t) index] : nullptr;
}

void PreviewPlaylist::setDuration (const juce::File& file, double seconds)
{
    // A file added twice has two entries, so the loop goes on past a match.
    for (auto& entry : items_)
        if (entry.file == file)
            entry.durationSeconds = seconds;
}

void PreviewPlaylist::markPlayed (int index)
{
    if (juce::isPositiveAndBelow (index, (int) items_.size()))
        items_[(size_t) index].played = true;
}

void PreviewPlaylist::clearPlayed()
{
    for (auto& entry : items_)
        entry.played = false;
}

std::vector<int> PreviewPlaylist::unplayedIndices (int except) const
{
    std::vector<int> indices;
    for (int i = 0; i < (int) items_.size(); ++i)
        if (i != except && ! items_[(size_t) i].played)
            indices.push_back (i);
    return indices;
}

} // namespace plinova
