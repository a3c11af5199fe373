// MainComponent: stand-in for applying a confirmed backup restore until the
// restore itself is part of the program.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::applyBackupBundleImport (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                             const juce::String& operationId)
{
    if (plan != nullptr)
        plan->discardStaging();
    if (operationId.isNotEmpty())
        packageOperationJournal_.cancel (operationId);
    showStatusMessage ("Backup restore is not available yet.");
}
} // namespace plinova
