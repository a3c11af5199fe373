#pragma once

#include "setlifecycle/SetLockService.h"

#include <unistd.h>

namespace plinova::test
{
// Writes the Set's lock as Instance 7, a live other instance (this test's
// parent process), into the per-user locks folder under `appDataFolder`.
inline bool lockSetByAnotherInstance (const juce::File& appDataFolder, const InstanceIdentity& identity, const juce::File& setFile)
{
    SetLockService locks;
    locks.initialise (appDataFolder.getChildFile ("instances").getChildFile ("locks"), &identity);
    auto info = locks.makeLockInfo (setFile, {}, SetLockService::LockMode::ReadWrite);
    info.instanceId = "other-instance";
    info.instanceNumber = 7;
    info.pid = (juce::int64) getppid();
    return SetLockService::writeLockFile (locks.lockFileFor (setFile), info);
}
} // namespace plinova::test
