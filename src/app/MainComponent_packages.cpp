// MainComponent: package jobs and the package operation journal.

#include "app/MainComponent.h"

#include "packages/RelaunchWait.h"
#include "packages/PackageJournalStartup.h"
#include "platform/AppDataPaths.h"

namespace plinova
{
void MainComponent::initialisePackageOperationJournalAtStartup()
{
    // Recovery of unfinished operations, skipped while a staged backup restore
    // waits under the staging folder; its outcome shows once the constructor is done.
    juce::Component::SafePointer<MainComponent> self (this);
    const auto recovered = plinova::initialisePackageOperationJournalAtStartup (
        packageOperationJournal_, appDataFolder(),
        [] { return isPendingRestoreMarkerValid (pendingRestoreMarkerFile(), restoreStagingRoot()); },
        [self] { return self != nullptr; },
        [self] (const juce::String& text)
        {
            if (self != nullptr)
                self->showStatusMessage (text);
        });
    if (recovered.isNotEmpty())
        keepStartupNotice (recovered);
}

} // namespace plinova
