#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class InstanceIdentity;

// Command files between instances: this instance's inbox under the commands
// folder. Stand-in for the instance-coordination work: creates the inbox.
class InstanceCommandBus
{
public:
    bool initialise (const juce::File& commandsFolder, const InstanceIdentity& identity);
    const juce::File& inbox() const noexcept { return inbox_; }

private:
    juce::File inbox_;
};
} // namespace plinova
