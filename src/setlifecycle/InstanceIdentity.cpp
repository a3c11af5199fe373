/*
 * Gives the process its id and number by looking at the session files other instances left in a
 * shared folder. Registration first deletes the files of dead sessions, then takes the lowest
 * number that the remaining files do not use. The number is only chosen here; nothing in this code
 * writes it to the folder.
 */
#include "setlifecycle/InstanceIdentity.h"

#include "platform/ProcessLiveness.h"
#include "platform/RealFolderHandle.h"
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

// Reclaiming must come before the number is chosen: if the files hold 1 and 2 and the session of 1
// is dead, its file goes first and this instance becomes 1. A second call returns early, so id and
// number stay fixed once given.
void InstanceIdentity::registerInstance (const juce::File& instancesFolder, CoordinationLog* log)
{
    if (registered_)
        return;

    instancesFolder.createDirectory();
    reclaimedIds_ = reclaimStaleSessions (instancesFolder, log);

    instanceId_ = newInstanceId();
    instanceNumber_ = lowestFreeInstanceNumber (instancesFolder);
    instanceName_ = "Instance " + juce::String (instanceNumber_);
    registered_ = true;
}

juce::StringArray InstanceIdentity::reclaimStaleSessions (const juce::File& instancesFolder, CoordinationLog* log)
{
    return reclaimStaleSessions (instancesFolder, log, instancefiles::nowMs());
}

// Takes the time as a parameter so that the age limit can be checked against a chosen moment. With
// a dead process, a heartbeat 29999 ms old keeps its file and one 30000 ms old loses it.
juce::StringArray InstanceIdentity::reclaimStaleSessions (const juce::File& instancesFolder, CoordinationLog* log, juce::int64 now)
{
    juce::StringArray reclaimed;
    if (! instancesFolder.isDirectory())
        return reclaimed;
    // Only session files inside the real profile folder go: it is opened
    // once, and they are read and removed through it.
    const auto folder = RealFolderHandle::openToRemove (instancesFolder, instancesFolder.getParentDirectory(),
                                                        "[instances] the session folder");
    if (! folder.isOpen())
        return reclaimed;

    const auto thisHost = instancefiles::computerName();
    // Drops the star from the pattern, leaving ".session.json" to compare with the end of each
    // name.
    const auto suffix = juce::String (sessionFilePattern).fromFirstOccurrenceOf ("*", false, false);

    for (const auto& entry : folder.list())
    {
        if (entry.kind != RealFolderHandle::Kind::file || ! entry.name.endsWith (suffix))
            continue;
        const auto file = folder.fileFor (entry.name);
        const auto json = instancefiles::readJsonFileIn (folder, entry.name);
        // A file that does not parse to an object has no pid, host or heartbeat to judge by, so it
        // stays.
        if (json.getDynamicObject() == nullptr)
            continue;

        const auto pid = instancefiles::readInt64 (json, "pid");
        const auto host = instancefiles::readString (json, "host");
        if (! instancefiles::isSameHost (host, thisHost))
            continue; // another computer's session is never ours to judge

        // Both together: a peer that reads a fresh heartbeat counts the
        // instance as running, so its file stays until the heartbeat is stale
        // even when the process is gone; a process that still runs (or cannot
        // be asked) keeps its file however old.
        const auto heartbeat = instancefiles::parseTimeText (instancefiles::readString (json, "heartbeat_at"));
        // A missing heartbeat reads as 0, which is long stale, and a missing pid reads as 0, which
        // is never alive, so an object lacking both is removed.
        if (instancefiles::isStale (heartbeat, now) && ! instancefiles::isProcessAlive (pid))
        {
            const auto id = instancefiles::readString (json, "instance_id");
            if (log != nullptr)
                log->logStaleSessionReclaimed (id, instancefiles::readInt (json, "instance_number"), pid, file);
            // Only ids whose file was really removed are reported, since the caller goes on to
            // delete the inboxes of these ids.
            if (folder.removeFile (entry.name))
                reclaimed.add (id);
        }
    }
    return reclaimed;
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
            // A missing number reads as 0 and reserves nothing.
            if (number > 0)
                used.insert (number);
        }
    }

    // With 1, 2 and 4 in use this answers 3. If all 9999 are taken, the answer is 1 and is no
    // longer unique.
    for (int n = 1; n <= 9999; ++n)
        if (used.count (n) == 0)
            return n;
    return 1;
}

juce::String InstanceIdentity::newInstanceId()
{
    return juce::Uuid().toDashedString().toLowerCase();
}

// Accepts lower-case hex digits with dashes at positions 8, 13, 18 and 23, the 8-4-4-4-12
// grouping. Upper case is refused, which is why newInstanceId() lowers its text.
bool InstanceIdentity::isInstanceId (const juce::String& text)
{
    if (text.length() != 36)
        return false;
    for (int i = 0; i < 36; ++i)
    {
        const auto c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : ! juce::CharacterFunctions::isDigit (c) && (c < 'a' || c > 'f'))
            return false;
    }
    return true;
}
} // namespace plinova
