/*
 * Checks when a restore has to wait for another process. Each case empties the instances folder,
 * writes at most one session file and asks livePlinovaBlockingRestore, whose non-empty answer
 * means that something blocks.
 */
#include "backup/PendingRestoreGuard.h"
#include "common/TestSupport.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/RuntimeSessionStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace plinova::test
{
TEST (PendingRestoreGuard, WaitsForTheOldProcessAndLiveInstances)
{
    TempFolder temp;
    const auto instances = temp.file ("instances");
    instances.createDirectory();
    const juce::int64 own = ::getpid();
    const juce::int64 live = ::getppid();
    // Above 4194304, the highest limit Linux allows for process ids, so no process can have it.
    const juce::int64 dead = 900000123;
    const auto now = instancefiles::nowMs();

    struct Case
    {
        const char* name;
        juce::int64 sessionPid; // 0: no session file
        juce::int64 heartbeat;
        juce::int64 oldPid;
        bool blocks;
    };
    // A session blocks only with both a running process and a recent heartbeat: a live one last
    // heard from 60000 ms ago does not, nor does a fresh heartbeat from a process that is gone.
    // The caller's own id never blocks here.
    const Case cases[] = {
        { "nobody else", 0, 0, 0, false },
        { "old process still running", 0, 0, live, true },
        { "old process gone", 0, 0, dead, false },
        { "live instance", live, now, 0, true },
        { "instance with a stale heartbeat", live, now - 60000, 0, false },
        { "instance whose process is gone", dead, now, 0, false },
        { "own session from before", own, now, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& f : instances.findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
        if (c.sessionPid != 0)
        {
            RuntimeSessionStore::SessionInfo info;
            info.instanceId = "abc";
            info.instanceNumber = 2;
            info.pid = c.sessionPid;
            // A process id means something only on its own machine, so the session names this
            // computer.
            info.host = instancefiles::computerName();
            info.heartbeatAt = c.heartbeat;
            ASSERT_TRUE (instancefiles::writeJsonAtomically (instances.getChildFile ("abc.session.json"), info.toJson()));
        }
        const auto who = livePlinovaBlockingRestore (instances, c.oldPid, own);
        EXPECT_EQ (who.isNotEmpty(), c.blocks) << who;
    }
}
} // namespace plinova::test
