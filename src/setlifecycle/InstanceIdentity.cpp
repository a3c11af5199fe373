#include "setlifecycle/InstanceIdentity.h"

#include "platform/ProcessLiveness.h"
#include "setlifecycle/CoordinationLog.h"

#include <set>

namespace plinova
{
bool InstanceIdentity::registerInstance (const juce::File& instancesFolder, CoordinationLog& log)
{
    folder_ = instancesFolder;
    const bool ok = instancesFolder.createDirectory().wasOk();
    processId_ = currentProcessId();
    instanceId_ = juce::Uuid().toString().substring (0, 16);

    std::set<int> taken;
    for (const auto& file : instancesFolder.findChildFiles (juce::File::findFiles, false, "*.session.json"))
    {
        const auto json = juce::JSON::parse (file.loadFileAsString());
        if (isProcessAlive ((int) json.getProperty ("pid", 0)))
            taken.insert ((int) json.getProperty ("instance_number", 0));
    }
    instanceNumber_ = 1;
    while (taken.count (instanceNumber_) != 0)
        ++instanceNumber_;
    instanceName_ = "Instance " + juce::String (instanceNumber_);

    juce::NamedValueSet fields;
    fields.set ("instance_id", instanceId_);
    fields.set ("instance_number", instanceNumber_);
    fields.set ("pid", processId_);
    log.logEvent ("instance.registered", fields);
    return ok;
}
} // namespace plinova
