/*
 * Edits the deck queue in memory and saves the whole list through the library after a change.
 * rows_ is the working list and savedRows_ the last list loaded or saved, so a failed save can be
 * undone. Editing methods check their input, change rows_ and finish with persist(), whose result
 * they return.
 */
#include "deck/DeckQueueAdapter.h"

#include "library/MediaLibrary.h"

#include <algorithm>

namespace plinova
{
bool DeckQueueAdapter::load()
{
    // Reads into a local list, so a failed load leaves both members as they were.
    std::vector<DeckQueueRow> loaded;
    if (! library_.loadDeckQueue (loaded))
        return false;
    rows_ = loaded;
    savedRows_ = std::move (loaded);
    return true;
}

DeckQueueRow DeckQueueAdapter::rowFor (const juce::String& assetId) const
{
    DeckQueueRow row;
    // The row is meant for the end of the queue, so its position is the current size. Title and
    // duration are cached for the case that the asset is later not found.
    row.position = (int32_t) rows_.size();
    row.mediaAssetId = assetId;
    if (const auto* asset = library_.findAsset (assetId))
    {
        row.titleCache = asset->title;
        row.durationMsCache = asset->duration_ms;
    }
    return row;
}

bool DeckQueueAdapter::persist()
{
    if (library_.saveDeckQueue (rows_))
    {
        savedRows_ = rows_;
        return true;
    }
    // Rolls the edit back, so memory matches the last saved list and the caller sees false.
    rows_ = savedRows_;
    return false;
}

std::vector<deck::DeckQueueItem> DeckQueueAdapter::items() const
{
    std::vector<deck::DeckQueueItem> items;
    items.reserve (rows_.size());
    for (const auto& row : rows_)
    {
        deck::DeckQueueItem item;
        item.assetId = row.mediaAssetId;
        item.title = row.titleCache;
        item.durationSeconds = row.durationMsCache / 1000.0;
        // Live library data wins over the cached values, but an empty title or a zero duration
        // does not replace them. Durations turn from milliseconds into seconds: 185500 becomes
        // 185.5.
        if (const auto* asset = library_.findAsset (row.mediaAssetId))
        {
            if (asset->title.isNotEmpty())
                item.title = asset->title;
            item.subtitle = asset->codec;
            if (asset->duration_ms > 0)
                item.durationSeconds = asset->duration_ms / 1000.0;
            item.available = library_.getPlayableFilePath (row.mediaAssetId).isNotEmpty();
        }
        items.push_back (std::move (item));
    }
    return items;
}

bool DeckQueueAdapter::add (const juce::String& assetId)
{
    if (assetId.isEmpty())
        return false;
    rows_.push_back (rowFor (assetId));
    return persist();
}

bool DeckQueueAdapter::addMany (const juce::StringArray& assetIds)
{
    bool added = false;
    for (const auto& id : assetIds)
    {
        if (id.isEmpty())
            continue;
        rows_.push_back (rowFor (id));
        added = true;
    }
    // Saves once for the whole batch. With no usable id there is nothing to save, and that counts
    // as success.
    return ! added || persist();
}

bool DeckQueueAdapter::removeAt (int index)
{
    if (index < 0 || index >= (int) rows_.size())
        return false;
    rows_.erase (rows_.begin() + index);
    return persist();
}

bool DeckQueueAdapter::clear()
{
    rows_.clear();
    return persist();
}

bool DeckQueueAdapter::move (int fromIndex, int toIndex)
{
    const auto size = (int) rows_.size();
    if (fromIndex < 0 || fromIndex >= size || toIndex < 0 || toIndex >= size)
        return false;
    auto row = rows_[(size_t) fromIndex];
    // toIndex is the row's final place: moving 0 to 2 in A B C D leaves B C D and then gives B C A
    // D.
    rows_.erase (rows_.begin() + fromIndex);
    rows_.insert (rows_.begin() + toIndex, std::move (row));
    return persist();
}

bool DeckQueueAdapter::reorder (const std::vector<int32_t>& order)
{
    if (order.size() != rows_.size())
        return false;
    // The order must name each old index exactly once, and it is checked in full before rows_
    // changes. For A B C, the order 2, 0, 1 gives C A B.
    std::vector<bool> used (rows_.size(), false);
    for (const auto index : order)
    {
        if (index < 0 || index >= (int32_t) rows_.size() || used[(size_t) index])
            return false;
        used[(size_t) index] = true;
    }

    std::vector<DeckQueueRow> reordered;
    reordered.reserve (rows_.size());
    for (const auto index : order)
        reordered.push_back (rows_[(size_t) index]);
    rows_ = std::move (reordered);
    return persist();
}

juce::File DeckQueueAdapter::playableFile (const juce::String& assetId) const
{
    const auto path = library_.getPlayableFilePath (assetId);
    return path.isNotEmpty() ? juce::File (path) : juce::File();
}

juce::String DeckQueueAdapter::title (const juce::String& assetId) const
{
    const auto* asset = library_.findAsset (assetId);
    return asset != nullptr ? asset->title : juce::String();
}
} // namespace plinova
