// MainComponent: adding and deleting Banks, and the scaffold operations of
// the Bank settings dialog (recolour, fill empty pads, clear all pads).

#include "app/MainComponent.h"

#include "settings/BankScaffold.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
// Returns the new Bank's position, or -1 when writing is blocked or the model refuses another
// Bank. On -1 nothing is marked dirty and no history entry is written.
int MainComponent::addBank()
{
    if (blockIfNotWritable ("bank.add"))
        return -1;
    const int position = setModel_.addBank();
    if (position < 0)
        return -1;
    setModel_.sendChangeMessage();
    markDirty();
    if (const auto* bank = setModel_.findBank (position))
    {
        juce::NamedValueSet details;
        details.set ("bank_name", bank->name);
        details.set ("bank_index", position);
        details.set ("stable_bank_id", bank->stableBankId);
        setHistoryLog_.append ("bank.created", bank->name, historyDetailsJson (details));
    }
    return position;
}

// Returns true only when the model changed. Below, the name and ids are copied before the change,
// because the Bank pointer can't be relied on once the Bank is cleared or removed, and the history
// entry still needs them.
bool MainComponent::deleteBank (int bankPosition)
{
    if (blockIfNotWritable ("bank.delete"))
        return false;
    const auto* bank = setModel_.findBank (bankPosition);
    if (bank == nullptr)
        return false;
    const auto name = bank->name;
    const auto stableBankId = bank->stableBankId;
    const int bankId = bank->id;
    // At or below the minimum count the Bank is cleared in place instead of removed, so the Set
    // doesn't drop below that number.
    const bool replace = (int) setModel_.banks.size() <= SetModel::minBanksForRemoval;

    // The Bank's playing carts fade out; the Bank leaves the model at once.
    for (const auto& cart : setModel_.carts)
        if (cart != nullptr && cart->bankId == bankId)
        {
            // This runs before the model changes, while the carts can still be found by their Bank
            // id. Only playing carts are stopped, but the preload scheduler forgets each cart of
            // the Bank.
            if (engine_.core().isCartPlaying (cart->id))
                engine_.stopCart (cart->id);
            preloadScheduler_.forgetCart (cart->id);
        }

    const bool changed = replace ? setModel_.clearBank (bankPosition) : setModel_.removeBank (bankPosition);
    if (! changed)
        return false;
    // Removing a Bank can leave the active index past the end. With four Banks and index 3 active,
    // three remain and the index becomes 2; jmax keeps it from going below 0.
    if (! replace && activeBankIndex_ >= (int) setModel_.banks.size())
        activeBankIndex_ = juce::jmax (0, (int) setModel_.banks.size() - 1);
    setModel_.sendChangeMessage();
    refreshBankPanelsAfterModelChange();
    markDirty();

    juce::NamedValueSet details;
    details.set ("bank_name", name);
    details.set ("bank_index", bankPosition);
    details.set ("stable_bank_id", stableBankId);
    details.set ("restored_default_bank", replace);
    // A cleared Bank still exists at the same position, so the entry also records the id and name
    // found there now.
    if (replace)
        if (const auto* replacement = setModel_.findBank (bankPosition))
        {
            details.set ("replacement_bank_id", replacement->id);
            details.set ("replacement_bank_name", replacement->name);
        }
    setHistoryLog_.append ("bank.deleted", name, historyDetailsJson (details));
    return true;
}

void MainComponent::recolourBank (int bankPosition, int mode, juce::uint32 colour)
{
    // The write check comes first and short-circuits, so a blocked Set is never recoloured. The
    // lookup for the status text relies on a successful recolour meaning that the Bank exists.
    if (blockIfNotWritable ("bank.recolour") || ! recolourBankPads (setModel_, bankPosition, mode, colour))
        return;
    setModel_.sendChangeMessage();
    markDirty();
    refreshPadButtons();
    showStatusMessage ("Recoloured bank: " + setModel_.findBank (bankPosition)->name);
}

void MainComponent::fillEmptyBankPads (int bankPosition, int mode, juce::uint32 colour)
{
    if (blockIfNotWritable ("bank.fill_empty"))
        return;
    const auto filled = fillEmptyBankPadsInModel (setModel_, bankPosition, mode, colour);
    // No value and a count of zero both mean that no pad changed, so the Set isn't marked dirty.
    if (! filled.has_value() || *filled == 0)
        return;
    setModel_.sendChangeMessage();
    markDirty();
    refreshPadButtons();
    showStatusMessage (filledPadsStatus (*filled));
}

void MainComponent::confirmClearBank (int bankPosition)
{
    if (blockIfNotWritable ("bank.clear"))
        return;
    const auto* bank = setModel_.findBank (bankPosition);
    if (bank == nullptr)
        return;
    // The question is answered later: the answer acts only on this Set and
    // this Bank, wherever the Bank then stands.
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Clear all pads?", clearBankQuestion (bank->name),
                               { CustomConfirmDialog::Button ("Clear all"), CustomConfirmDialog::Button ("Cancel") },
                               [safe = juce::WeakReference<MainComponent> (this), setKey = openSetKey(), bankId = bank->id,
                                stableBankId = bank->stableBankId] (int result) {
                                   if (safe != nullptr && result == 0)
                                       safe->clearBankAfterConfirmation (setKey, bankId, stableBankId);
                               });
}

void MainComponent::clearBankAfterConfirmation (const juce::String& setKey, int bankId, const juce::String& stableBankId)
{
    // The answer is dropped if another Set is open by now or one is being loaded; the ids below
    // would then be compared with the wrong Banks.
    if (setKey != openSetKey() || isSetLoadBusy())
        return;
    const auto* bank = setModel_.findBankById (bankId);
    // Both ids must match the Bank that was asked about. Write access is checked again because it
    // may have changed while the question was open.
    if (bank == nullptr || bank->stableBankId != stableBankId || blockIfNotWritable ("bank.clear"))
        return;
    // Read from the Bank now, as it may have moved since the question was asked.
    const int position = bank->index;
    for (const int cartId : bankPadCartIds (setModel_, position))
    {
        // Playback, cached samples and preload state are released before the pads are cleared,
        // since the cart ids are found through those pads.
        engine_.stopCart (cartId);
        sampleCache_.evict (cartId);
        preloadScheduler_.forgetCart (cartId);
        forgetPlannerCart (cartId);
    }
    clearBankPadsInModel (setModel_, position);
    setModel_.sendChangeMessage();
    markDirty();
    refreshPadButtons();
    showStatusMessage ("Cleared bank: " + setModel_.findBank (position)->name);
}
} // namespace plinova
