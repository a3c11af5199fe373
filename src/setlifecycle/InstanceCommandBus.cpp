#include "setlifecycle/InstanceCommandBus.h"

#include "setlifecycle/InstanceIdentity.h"

namespace plinova
{
bool InstanceCommandBus::initialise (const juce::File& commandsFolder, const InstanceIdentity& identity)
{
    inbox_ = commandsFolder.getChildFile (identity.instanceId());
    return inbox_.createDirectory().wasOk();
}
} // namespace plinova
