#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
class InstanceIdentity;

// Set lock files in <instances>/locks. Stand-in for the instance-coordination
// work: holds the folder, the identity and the lock-lost slot; takes no locks
// yet.
class SetLockService
{
public:
    struct LockInfo
    {
        juce::String instance_id;
        int instance_number = 0;
        juce::String instance_name;
        int pid = 0;
        juce::String host;
        juce::String set_path;
        juce::String set_stable_id;
        juce::String lock_mode;
        juce::String acquired_at;
        juce::String heartbeat_at;
    };

    void initialise (const juce::File& locksFolder, InstanceIdentity& identity)
    {
        folder_ = locksFolder;
        folder_.createDirectory();
        identity_ = &identity;
    }

    // Called when another instance took over a lock this instance held.
    std::function<void (const juce::String& setPath, const LockInfo& newHolder)> onLockLost;

    void heartbeat() {}
    void releaseAll() {}

    const juce::File& locksFolder() const noexcept { return folder_; }

private:
    juce::File folder_;
    InstanceIdentity* identity_ = nullptr;
};
} // namespace plinova
