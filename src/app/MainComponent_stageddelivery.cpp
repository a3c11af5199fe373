// MainComponent: what the staged imports (library files, library folders,
// deck drops) share around their delivery to the message thread.

#include "app/MainComponent.h"

#include "import/pipeline/BoundedStagedImportQueue.h"
#include "import/pipeline/DeliveryTurns.h"

namespace plinova
{
// Gives a staged import its cancel flag, its delivery gate and its badge, and ends the import when
// its owner or its library has gone. Opening makes a fresh flag and gate, hands both to the caller
// and also keeps them in the component, so the import opened last counts as the active one. Each
// later turn asks for the owner before it touches the component, and a refused turn cancels the
// gate. The badge and the cancel chip are hidden together.
void MainComponent::openStagedImportDelivery (const juce::String& badgeTitle, const SharedProgress& progress,
                                              std::shared_ptr<std::atomic<bool>>& cancel,
                                              std::shared_ptr<ImportDeliveryState>& gate)
{
    importCancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    cancel = importCancelFlag_;
    gate = std::make_shared<ImportDeliveryState>();
    activeImportDelivery_ = gate;

    importBadge_.show (badgeTitle);
    importBadge_.setProgress (progress, 0.0);
    importBadge_.toFront (false);
    showImportCancelChip();
}

// A null result means the gate is already canceled and the turn has only to return. The weak
// reference is tested first because the other checks read members. If the import began with
// generation 4 and importGeneration_ is now 5, it ends here with a message.
MainComponent* MainComponent::stagedImportTurnOwner (const juce::WeakReference<MainComponent>& weak,
                                                     ImportDeliveryState& gate, uint64_t generation,
                                                     const juce::String& label)
{
    auto* self = weak.get();
    if (self == nullptr)
    {
        gate.cancel();
        return nullptr;
    }
    if (self->importGeneration_ != generation || ! self->mediaLibrary_.isOpen())
    {
        gate.cancel();
        self->hideStagedImportBadge();
        self->showStatusMessage (label + ": import canceled - library/Set changed.");
        return nullptr;
    }
    return self;
}

void MainComponent::hideStagedImportBadge()
{
    hideImportCancelChip();
    importBadge_.hide();
}

void MainComponent::installStagedImportCancel (const std::shared_ptr<ImportDeliveryState>& gate,
                                               std::shared_ptr<std::atomic<bool>> cancel,
                                               std::shared_ptr<BoundedStagedImportQueue> queue,
                                               std::shared_ptr<std::function<void()>> step)
{
    // The gate's address is only compared, never dereferenced, so the closure needs no share in
    // its ownership. Canceling an older import leaves the badge alone once a newer gate is active.
    juce::Component::SafePointer<MainComponent> safe (this);
    installStagedImportCancelHandler (*gate, std::move (cancel), std::move (queue), std::move (step),
                                      [safe, gateAddress = gate.get()] {
                                          if (safe != nullptr && safe->activeImportDelivery_.get() == gateAddress)
                                              safe->hideStagedImportBadge();
                                      });
}

void MainComponent::stagedImportWorkerNotStarted (ImportDeliveryState& gate, const juce::String& label)
{
    gate.cancel();
    hideStagedImportBadge();
    showStatusMessage (label + ": import worker could not start.");
}

std::function<void (int)> MainComponent::importFileStagingHook (const std::shared_ptr<std::atomic<bool>>& cancel) const
{
    // Without a hook the result is an empty function, which must be tested before it is called.
    if (! importFileStagingForTest)
        return {};
    return [hook = importFileStagingForTest, cancel] (int file) { hook (file, *cancel); };
}
} // namespace plinova
