/*
 * Looks for a live process that must hold up a restore: the given old process first, then the
 * session files in the instances folder. The first that counts ends the search.
 */
#include "backup/PendingRestoreGuard.h"

#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/RuntimeSessionStore.h"

namespace plinova
{
juce::String livePlinovaBlockingRestore (const juce::File& instancesFolder, juce::int64 oldProcessId,
                                         juce::int64 ownProcessId)
{
    if (oldProcessId > 0 && oldProcessId != ownProcessId && instancefiles::isProcessAlive (oldProcessId))
        return "process " + juce::String (oldProcessId);

    if (! instancesFolder.isDirectory())
        return {};
    const auto now = instancefiles::nowMs();
    for (const auto& entry : juce::RangedDirectoryIterator (instancesFolder, false, "*.session.json"))
    {
        const auto session = RuntimeSessionStore::readSessionFile (entry.getFile());
        // A pid means something only on the host that gave it out.
        if (session.pid <= 0 || session.pid == ownProcessId || ! instancefiles::isSameHost (session.host, {}))
            continue;
        // Both tests are needed: after a crash an unrelated process can get the same pid.
        if (instancefiles::isStale (session.heartbeatAt, now) || ! instancefiles::isProcessAlive (session.pid))
            continue;
        return "instance " + juce::String (session.instanceNumber) + " (pid " + juce::String (session.pid) + ")";
    }
    return {};
}
} // namespace plinova
