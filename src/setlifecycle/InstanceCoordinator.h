#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class CoordinationLog;
class InstanceIdentity;
class RuntimeSessionStore;
class SetLockService;

// Ties this instance's identity, session file, Set locks and coordination
// log together. Stand-in for the instance-coordination work: opens and
// removes the session file and logs the instance's start and end.
class InstanceCoordinator
{
public:
    ~InstanceCoordinator() { shutdown(); }

    void start (InstanceIdentity& identity, RuntimeSessionStore& sessions, SetLockService& locks, CoordinationLog& log,
                const juce::File& instancesFolder);
    void heartbeat();
    // Logs the closing, deletes the session file and releases the Set locks.
    void shutdown();

    bool isStarted() const noexcept { return sessions_ != nullptr; }

private:
    InstanceIdentity* identity_ = nullptr;
    RuntimeSessionStore* sessions_ = nullptr;
    SetLockService* locks_ = nullptr;
    CoordinationLog* log_ = nullptr;
};
} // namespace plinova
