/*
 * Derives every folder of the layer from one app-data folder and then brings up services that the
 * caller owns. The log and the identity go first because later steps receive pointers to them.
 */
#include "setlifecycle/InstanceLayerStartup.h"

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceCommandBus.h"
#include "setlifecycle/InstanceCoordinator.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/RuntimeSessionStore.h"
#include "setlifecycle/SetLockService.h"

namespace plinova
{
// The initialisers of locks and commands read instances, so instances must stay declared before
// them in the struct. With app data in /data, locks becomes /data/instances/locks.
InstanceLayerFolders::InstanceLayerFolders (const juce::File& appDataFolder)
    : instances (appDataFolder.getChildFile ("instances")),
      locks (instances.getChildFile ("locks")),
      commands (instances.getChildFile ("commands")),
      profiles (appDataFolder.getChildFile ("instance_profiles")),
      logFile (appDataFolder.getChildFile ("coordination.log"))
{
}

void startInstanceLayer (const InstanceLayerFolders& folders, CoordinationLog& log, InstanceIdentity& identity,
                         SetLockService& locks, InstanceCommandBus& bus, RuntimeSessionStore& session,
                         InstanceCoordinator& coordinator)
{
    log.setFile (folders.logFile);
    identity.registerInstance (folders.instances, &log);
    locks.initialise (folders.locks, &identity);
    bus.initialise (folders.commands, &identity);
    coordinator.start (&identity, &session, &locks, &log, folders.instances);
}
} // namespace plinova
