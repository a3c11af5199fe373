// MainComponent: clearing one cue pad.

#include "app/MainComponent.h"

#include "platform/PathLength.h"

namespace plinova
{
// Empties one pad in a fixed order: the cart's playback (if asked), cached samples and preload
// entry go first, then its place in the set model, and last its cue in the planner or readiness
// feed. Returns true only if the slot held a cart; a refused write changes nothing.
bool MainComponent::clearSlot (int bankIndex, int slot, bool stopPlayback)
{
    if (blockIfNotWritable ("cart.clear"))
        return false;
    juce::String cueName, fileName;
    int cartId = -1;
    bool hadFile = false;
    if (const auto* cart = setModel_.findCart (bankIndex, slot))
    {
        // Copied out here because the pointer must not be read once removeCart() has run, while
        // the id and names are still needed below.
        cartId = cart->id;
        cueName = cart->name;
        hadFile = cart->filePath.isNotEmpty();
        fileName = fitsPathLength (cart->filePath) ? juce::File (cart->filePath).getFileName() : juce::String();
        if (stopPlayback)
            engine_.stopCart (cartId);
        sampleCache_.evict (cartId);
        preloadScheduler_.forgetCart (cartId);
    }
    const auto* bank = setModel_.findBank (bankIndex);
    const auto bankName = bank != nullptr ? bank->name : juce::String();
    const auto stableBankId = bank != nullptr ? bank->stableBankId : juce::String();
    setModel_.removeCart (bankIndex, slot);
    refreshPadButton (bankIndex, slot); // the pad drops its pointer to the cart now, not at the change message
    setModel_.sendChangeMessage();
    markDirty();
    // Still -1 when the slot was empty, so there is no cue to forget or log.
    if (cartId < 0)
        return false;

    forgetPlannerCart (cartId);
    if (readinessFeed_ != nullptr && ! plannerInUse_)
        readinessFeed_->removeCue (cartId);
    // A cart without a file path leaves no history entry.
    if (hadFile)
    {
        juce::NamedValueSet details;
        details.set ("bank_name", bankName);
        details.set ("stable_bank_id", stableBankId);
        details.set ("bank_index", bankIndex);
        details.set ("slot_index", slot);
        details.set ("cue_name", cueName);
        details.set ("media_filename", fileName);
        setHistoryLog_.append ("cue.removed", cueName, historyDetailsJson (details));
    }
    return true;
}
} // namespace plinova
