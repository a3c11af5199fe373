/*
 * Builds the folder paths from one app-data folder and starts the pieces in an order where each
 * finds what it needs ready.
 */
#include "setlifecycle/InstanceLayer.h"

#include "setlifecycle/InstanceFiles.h"

namespace plinova
{
// Locks and commands derive from instances, so instances must stay declared before them.
InstanceLayerFolders::InstanceLayerFolders (const juce::File& appDataFolder)
    : instances (appDataFolder.getChildFile ("instances")),
      locks (instances.getChildFile ("locks")),
      commands (instances.getChildFile ("commands")),
      profiles (appDataFolder.getChildFile ("instance_profiles")),
      logFile (appDataFolder.getChildFile ("coordination.log"))
{
}

void InstanceLayer::start (const juce::File& appDataFolder)
{
    folders = InstanceLayerFolders (appDataFolder);
    log.setFile (folders.logFile);
    // Needs the log's file set, as reclaimed sessions are logged here, and supplies the ids that
    // removeGoneInboxes() takes below.
    identity.registerInstance (folders.instances, &log);
    locks.initialise (folders.locks, &identity);
    bus.initialise (folders.commands, &identity);
    bus.removeGoneInboxes (folders.instances, identity.reclaimedInstanceIds(), instancefiles::nowMs());
    coordinator.start (&identity, &session, &locks, &log, folders.instances);
}

void InstanceLayer::shutdown()
{
    coordinator.shutdown();
    bus.removeInbox();
}
} // namespace plinova
