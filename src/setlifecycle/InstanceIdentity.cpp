#include "setlifecycle/InstanceIdentity.h"

#include "platform/ProcessLiveness.h"
#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceFiles.h"

#include <set>

namespace plinova
{
namespace
{
juce::Array<juce::File> sessionFiles (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, InstanceIdentity::sessionFilePattern);
}
} // namespace

InstanceIdentity::InstanceIdentity()
    : pid_ (currentProcessId()),
      host_ (instancefiles::computerName())
{
}

void InstanceIdentity::registerInstance (const juce::File& instancesFolder, CoordinationLog* log)
{
    if (registered_)
        return;

    instancesFolder.createDirectory();
    reclaimStaleSessions (instancesFolder, log);

    instanceId_ = newInstanceId();
    instanceNumber_ = lowestFreeInstanceNumber (instancesFolder);
    instanceName_ = "Instance " + juce::String (instanceNumber_);
    registered_ = true;
}

void InstanceIdentity::reclaimStaleSessions (const juce::File& instancesFolder, CoordinationLog* log)
{
    if (! instancesFolder.isDirectory())
        return;

    const auto thisHost = instancefiles::computerName();

    for (const auto& file : sessionFiles (instancesFolder))
    {
        const auto json = instancefiles::readJsonFile (file);
        if (json.getDynamicObject() == nullptr)
            continue;

        const auto pid = instancefiles::readInt64 (json, "pid");
        const auto host = instancefiles::readString (json, "host");
        if (! instancefiles::isSameHost (host, thisHost))
            continue; // another computer's session is never ours to judge

        // A process of this computer that is gone left the file behind (it
        // was killed, or crashed): the file goes at once, whatever the age of
        // its heartbeat, so its number is free again. One that still runs,
        // or cannot be asked, keeps its file however old.
        if (! instancefiles::isProcessAlive (pid))
        {
            if (log != nullptr)
                log->logStaleSessionReclaimed (instancefiles::readString (json, "instance_id"),
                                               instancefiles::readInt (json, "instance_number"), pid, file);
            file.deleteFile();
        }
    }
}

int InstanceIdentity::lowestFreeInstanceNumber (const juce::File& instancesFolder)
{
    std::set<int> used;
    if (instancesFolder.isDirectory())
    {
        for (const auto& file : sessionFiles (instancesFolder))
        {
            const auto json = instancefiles::readJsonFile (file);
            if (json.getDynamicObject() == nullptr)
                continue;
            const auto number = instancefiles::readInt (json, "instance_number");
            if (number > 0)
                used.insert (number);
        }
    }

    for (int n = 1; n <= 9999; ++n)
        if (used.count (n) == 0)
            return n;
    return 1;
}

juce::String InstanceIdentity::newInstanceId()
{
    return juce::Uuid().toDashedString().toLowerCase();
}
} // namespace plinova
