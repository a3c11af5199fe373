#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class CoordinationLog;
class InstanceCommandBus;
class InstanceCoordinator;
class InstanceIdentity;
class RuntimeSessionStore;
class SetLockService;

// The folders of the multi-instance layer under the app-data folder.
struct InstanceLayerFolders
{
    explicit InstanceLayerFolders (const juce::File& appDataFolder);

    juce::File instances;  // session files
    juce::File locks;      // instances/locks
    juce::File commands;   // instances/commands (one inbox per instance)
    juce::File profiles;   // instance_profiles
    juce::File logFile;    // coordination.log
};

// Starts the layer in the owner's start-up order: the coordination log's file,
// the identity's registration, the lock service, the command bus, then the
// coordinator (which opens the session file and logs "instance.registered").
// Install SetLockService::onLockLost before calling. Nothing here fails: a step
// that cannot do its part leaves the later ones to run without it.
void startInstanceLayer (const InstanceLayerFolders& folders, CoordinationLog& log, InstanceIdentity& identity,
                         SetLockService& locks, InstanceCommandBus& bus, RuntimeSessionStore& session,
                         InstanceCoordinator& coordinator);
} // namespace plinova
