// MainComponent: clearing one cue pad.

#include "app/MainComponent.h"

namespace plinova
{
bool MainComponent::clearSlot (int bankIndex, int slot)
{
    if (blockIfNotWritable ("cart.clear"))
        return false;
    const auto* cart = setModel_.findCart (bankIndex, slot);
    if (cart == nullptr)
        return false;
    // A sounding cue keeps sounding: only its buffers and bookkeeping go.
    const auto cartId = cart->id;
    const auto fileName = cart->filePath.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
    const bool hadFile = cart->filePath.isNotEmpty();
    const auto cueName = cart->name;
    const auto* bank = setModel_.findBank (bankIndex);
    const auto bankName = bank != nullptr ? bank->name : juce::String();
    const auto stableBankId = bank != nullptr ? bank->stableBankId : juce::String();

    sampleCache_.evict (cartId);
    padResidency_.clearPreloadState (cartId);
    setModel_.removeCart (bankIndex, slot);
    setModel_.sendChangeMessage();
    markDirty();
    forgetPlannerCart (cartId);
    refreshPadButtons();

    if (hadFile)
    {
        juce::NamedValueSet details;
        details.set ("bank_name", bankName);
        details.set ("stable_bank_id", stableBankId);
        details.set ("bank_index", bankIndex);
        details.set ("slot_index", slot);
        details.set ("cue_name", cueName);
        details.set ("media_filename", fileName);
        setHistoryLog_.append ("cue.removed", cueName.isNotEmpty() ? cueName : fileName, historyDetailsJson (details));
    }
    return true;
}
} // namespace plinova
