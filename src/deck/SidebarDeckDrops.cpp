// What the deck panel does with drops: internal drags load into the deck,
// the playlist's drops add to the queue, desktop files go to the import.

#include "deck/SidebarDeckComponent.h"

#include "deck/DeckDragPayload.h"
#include "deck/DeckPlaylistPanel.h"

namespace plinova
{
// Tests the same payload forms that itemDropped handles, so a new form needs a test here and a
// branch there.
bool SidebarDeckComponent::isInterestedInDragSource (const SourceDetails& details)
{
    const auto text = details.description.toString();
    return text.startsWith (deckpayload::media) || text.startsWith (deckpayload::mediaMulti)
           || text.startsWith (deckpayload::queueRow) || parseDragDescription (text).has_value();
}

// Tries a queue row, then a cart, then media ids. The first two branches return even when nothing
// could be loaded, so their text does not reach the media parser.
void SidebarDeckComponent::itemDropped (const SourceDetails& details)
{
    if (queueStore_ == nullptr)
        return;
    const auto text = details.description.toString();
    if (text.startsWith (deckpayload::queueRow))
    {
        const auto rowText = text.fromFirstOccurrenceOf (deckpayload::queueRow, false, false).upToFirstOccurrenceOf (":", false, false);
        // The digit test keeps out signs and blanks, and the nine-digit cap keeps the value at
        // 999999999 or less, which fits an int. "12:x" after the prefix gives row 12; loadRow does
        // the range check.
        if (rowText.isNotEmpty() && rowText.containsOnly ("0123456789") && rowText.length() <= 9)
            loadRow (rowText.getIntValue());
        return;
    }
    if (const auto cart = parseDragDescription (text))
    {
        const auto id = onCartAssetLookup ? onCartAssetLookup (cart->bank, cart->slot) : juce::String();
        if (id.isEmpty())
            return;
        if (const auto file = queueStore_->playableFile (id); file != juce::File())
            loadTrack (file, id);
        return;
    }
    const auto ids = mediaPayloadIds (text);
    if (ids.isEmpty())
        return;
    // Rows dragged from the deck's own playlist are queued already, so such a drag loads its first
    // id and adds nothing.
    const bool fromOwnPlaylist = details.sourceComponent.get() == playlist_.get();
    if (const auto file = queueStore_->playableFile (ids[0]); file != juce::File())
        loadTrack (file, ids[0]);
    // With ids a, b and c from elsewhere, a is loaded while b and c are appended, even if a has no
    // playable file.
    if (fromOwnPlaylist || ids.size() < 2)
        return;
    juce::StringArray rest (ids);
    rest.remove (0);
    const bool ok = queueStore_->addMany (rest);
    reloadPlaylist();
    // Reports the ids meant for the queue, not the whole drop: three ids report 2.
    if (! ok && onQueueAddFailed)
        onQueueAddFailed (std::max (ids.size() - 1, 1));
}

bool SidebarDeckComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! files.isEmpty();
}

void SidebarDeckComponent::filesDropped (const juce::StringArray& files, int, int)
{
    if (onFilesDroppedOnDeck)
        onFilesDroppedOnDeck (files);
}

// The result speaks for the queueing alone: an unplayable first file still returns true, as does
// an empty list. A missing store returns false.
bool SidebarDeckComponent::loadFiles (const juce::StringArray& assetIds)
{
    if (queueStore_ == nullptr)
        return false;
    if (assetIds.isEmpty())
        return true;
    if (const auto file = queueStore_->playableFile (assetIds[0]); file != juce::File())
        loadTrack (file, assetIds[0]);
    if (assetIds.size() < 2)
        return true;
    juce::StringArray rest (assetIds);
    rest.remove (0);
    const bool ok = queueStore_->addMany (rest);
    reloadPlaylist();
    return ok;
}

// Unlike loadFiles it reports a failure through onQueueAddFailed, with the full count; a missing
// store is a failure too.
void SidebarDeckComponent::appendAssets (const juce::StringArray& assetIds)
{
    if (assetIds.isEmpty())
        return;
    if (queueStore_ == nullptr)
    {
        if (onQueueAddFailed)
            onQueueAddFailed (assetIds.size());
        return;
    }
    const bool ok = queueStore_->addMany (assetIds);
    reloadPlaylist();
    if (! ok && onQueueAddFailed)
        onQueueAddFailed (assetIds.size());
}

void SidebarDeckComponent::appendCart (int bank, int slot)
{
    const auto id = onCartAssetLookup ? onCartAssetLookup (bank, slot) : juce::String();
    if (queueStore_ == nullptr || id.isEmpty())
        return;
    queueStore_->add (id);
    reloadPlaylist();
}

// An empty folder ends quietly at the empty check in appendAssets.
void SidebarDeckComponent::appendFolder (const juce::String& folderKey)
{
    if (! onFolderAssetsLookup)
        return;
    appendAssets (onFolderAssetsLookup (folderKey));
}
} // namespace plinova
