// MainComponent: package jobs and the package operation journal.

#include "app/MainComponent.h"

#include "platform/AppDataPaths.h"

namespace plinova
{
void MainComponent::initialisePackageOperationJournalAtStartup()
{
    // The journal's recovery comes with the package work; the folder exists
    // from the first start on.
    appDataFolder().getChildFile ("package-operations").createDirectory();
}

void MainComponent::importSetPackage() { showStatusMessage ("Package import is not available yet"); }
void MainComponent::exportSetPackage() { showStatusMessage ("Package export is not available yet"); }
void MainComponent::exportBankPackage() { showStatusMessage ("Package export is not available yet"); }
void MainComponent::exportBankCollectionPackage() { showStatusMessage ("Package export is not available yet"); }
void MainComponent::importRurStingerBank() { showStatusMessage ("RUR/Stinger import is not available yet"); }
} // namespace plinova
