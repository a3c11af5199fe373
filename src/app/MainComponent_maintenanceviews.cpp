#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::keepMaintenanceDialog (juce::DialogWindow* window, bool setBound)
{
    // Windows already gone are forgotten here, so the list stays short.
    maintenanceDialogs_.erase (std::remove_if (maintenanceDialogs_.begin(), maintenanceDialogs_.end(),
                                               [] (const KeptMaintenanceDialog& kept) { return kept.window == nullptr; }),
                               maintenanceDialogs_.end());
    if (window != nullptr)
        maintenanceDialogs_.push_back ({ window, setBound });
}

void MainComponent::closeSetBoundMaintenanceDialogs()
{
    // Deleting a modal window takes it out of the modal stack, which then no
    // longer deletes it itself.
    auto kept = std::move (maintenanceDialogs_);
    maintenanceDialogs_.clear();
    for (auto& dialog : kept)
    {
        if (dialog.window == nullptr)
            continue;
        if (dialog.setBound)
            delete dialog.window.getComponent();
        else
            maintenanceDialogs_.push_back (dialog);
    }
}

void MainComponent::closeMaintenanceDialogs()
{
    auto kept = std::move (maintenanceDialogs_);
    maintenanceDialogs_.clear();
    for (auto& dialog : kept)
        if (dialog.window != nullptr)
            delete dialog.window.getComponent();
}

int MainComponent::numOpenMaintenanceDialogs() const
{
    return (int) std::count_if (maintenanceDialogs_.begin(), maintenanceDialogs_.end(),
                                [] (const KeptMaintenanceDialog& kept) { return kept.window != nullptr; });
}
} // namespace plinova
