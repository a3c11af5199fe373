/*
 * Turns a Set model's carts into library usage rows, and finds where one asset is used. For the
 * popup, collectAssetUsage gathers the result from the live model, the library's index and the
 * deck queue, and assetUsedInMenuItems then turns that summary into text. The functions keep no
 * state and only read the model and library.
 */
#include "setlifecycle/SetMediaUsage.h"

#include "model/SetModel.h"

namespace plinova
{
std::vector<SetMediaUsageEntry> buildSetMediaUsageEntries (const SetModel& model)
{
    std::vector<SetMediaUsageEntry> entries;
    entries.reserve (model.carts.size());
    for (const auto& cart : model.carts)
    {
        if (cart == nullptr || cart->filePath.isEmpty() || cart->mediaAssetId.isEmpty())
            continue;
        SetMediaUsageEntry entry;
        entry.mediaAssetId = cart->mediaAssetId;
        // An unknown Bank still gives a row here, with empty Bank fields; collectAssetUsage
        // ignores such a cart.
        if (const auto* bank = model.findBankById (cart->bankId))
        {
            entry.stableBankId = bank->stableBankId;
            entry.bankName = bank->name;
        }
        entry.slot = cart->slot;
        entries.push_back (std::move (entry));
    }
    return entries;
}

AssetUsageSummary collectAssetUsage (const SetModel& model, bool setIsOpen, const MediaLibrary& library,
                                     const juce::String& assetId)
{
    AssetUsageSummary summary;
    // Without this return, an empty id would match carts that have a file path but no asset id.
    if (assetId.isEmpty())
        return summary;

    AssetSetUsage current;
    for (const auto& cart : model.carts)
        if (cart != nullptr && cart->filePath.isNotEmpty() && cart->mediaAssetId == assetId)
            if (const auto* bank = model.findBankById (cart->bankId))
                current.bankNames.addIfNotAlreadyThere (bank->name);
    // The list doubles as the "used here" test. A Bank with an empty name still counts, since its
    // empty string is an entry.
    if (! current.bankNames.isEmpty())
    {
        current.setName = setIsOpen ? model.displayName : juce::String();
        current.isCurrentSet = true;
        summary.sets.push_back (std::move (current));
    }

    for (const auto& other : library.summariseAssetUsageBySet (assetId))
    {
        // The id must be non-empty before comparing, or a model without an id would hide other
        // Sets that also lack one.
        if (model.stableSetId.isNotEmpty() && other.stableSetId == model.stableSetId)
            continue;
        summary.sets.push_back ({ other.setName, other.bankNames, false });
    }
    summary.inDjPlaylist = library.isAssetInDeckQueue (assetId);
    return summary;
}

juce::StringArray assetUsedInMenuItems (const AssetUsageSummary& summary)
{
    juce::StringArray items;
    for (const auto& use : summary.sets)
    {
        // An open Set with an empty display name reads "Untitled Set (current)".
        auto text = use.setName.isNotEmpty() ? use.setName : juce::String ("Untitled Set");
        if (use.isCurrentSet)
            text << " (current)";
        if (! use.bankNames.isEmpty())
            text << juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 "))
                 << use.bankNames.joinIntoString (juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")));
        items.add (text);
    }
    if (summary.inDjPlaylist)
        items.add ("DJ Playlist");
    if (items.isEmpty())
        items.add ("Not used in any Set");
    return items;
}
} // namespace plinova
