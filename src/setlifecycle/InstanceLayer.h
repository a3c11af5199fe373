#pragma once

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceCommandBus.h"
#include "setlifecycle/InstanceCoordinator.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/RuntimeSessionStore.h"
#include "setlifecycle/SetLockService.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The folders of the multi-instance layer under the app-data folder.
struct InstanceLayerFolders
{
    InstanceLayerFolders() = default;
    explicit InstanceLayerFolders (const juce::File& appDataFolder);

    juce::File instances;  // session files
    juce::File locks;      // instances/locks
    juce::File commands;   // instances/commands (one inbox per instance)
    juce::File profiles;   // instance_profiles
    juce::File logFile;    // coordination.log
};

// The multi-instance pieces one process owns, declared so that each is destroyed
// before what it points to.
struct InstanceLayer
{
    // Starts the layer in the owner's start-up order: the coordination log's file,
    // the identity's registration, the lock service, the command bus (which
    // removes the inboxes of instances that are gone), then the coordinator (which opens the session file and logs "instance.registered").
    // Install locks.onLockLost before calling. Nothing here fails: a step that
    // cannot do its part leaves the later ones to run without it.
    void start (const juce::File& appDataFolder);

    // A clean end: the coordinator's shutdown (session file, locks), then the
    // command inbox, which no peer writes to once the session file is gone.
    void shutdown();

    InstanceLayerFolders folders;
    CoordinationLog log;
    InstanceIdentity identity;
    SetLockService locks;
    InstanceCommandBus bus;
    RuntimeSessionStore session;
    InstanceCoordinator coordinator;
};
} // namespace plinova
