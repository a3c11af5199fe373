#pragma once

#include "setlifecycle/RuntimeSessionStore.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
class CoordinationLog;
class InstanceIdentity;
class SetLockService;

// Ties the multi-instance pieces of one process together: opens the session,
// announces the instance, runs the periodic heartbeat (ownership check, session
// heartbeat, lock refresh), lists the other instances and, at shutdown, closes
// the session and releases every lock. Message thread.
class InstanceCoordinator
{
public:
    InstanceCoordinator() = default;
    InstanceCoordinator (const InstanceCoordinator&) = delete;
    InstanceCoordinator& operator= (const InstanceCoordinator&) = delete;

    void start (InstanceIdentity* identity, RuntimeSessionStore* sessionStore, SetLockService* lockService,
                CoordinationLog* log, const juce::File& instancesFolder);
    void heartbeat();
    void shutdown();

    std::vector<RuntimeSessionStore::SessionInfo> listPeers() const;

    bool isStarted() const noexcept { return started_; }
    const juce::File& instancesFolder() const noexcept { return instancesFolder_; }

private:
    InstanceIdentity* identity_ = nullptr;
    RuntimeSessionStore* sessionStore_ = nullptr;
    SetLockService* lockService_ = nullptr;
    CoordinationLog* log_ = nullptr;
    juce::File instancesFolder_;
    bool started_ = false;
};
} // namespace plinova
