// MainComponent: applying a staged backup restore at start-up.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::applyPendingBackupRestoreBeforeMediaLibraryOpen()
{
    // Restores are applied by the backup work; until then a pending marker
    // stays where it is for that work to find.
}

void MainComponent::registerRestoredSets (std::vector<juce::File>& restored)
{
    restored.clear();
}
} // namespace plinova
