#include "setlifecycle/InstanceIdentity.h"

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace plinova;

namespace
{
void writeSession (const juce::File& instances, const juce::String& id, int number, juce::int64 pid,
                   const juce::String& host, juce::int64 heartbeatAgeMs)
{
    test::writeInstanceFixture (instances.getChildFile (id + ".session.json"),
                                "{\"schema_version\": 1, \"instance_id\": \"" + id + "\", \"instance_number\": "
                                    + juce::String (number) + ", \"pid\": " + juce::String (pid) + ", \"host\": \"" + host
                                    + "\", \"heartbeat_at\": \"" + test::timeAgo (heartbeatAgeMs) + "\"}");
}
} // namespace

TEST (InstanceIdentity, StartsUnregisteredWithThisProcessAndComputer)
{
    InstanceIdentity identity;
    EXPECT_FALSE (identity.isRegistered());
    EXPECT_EQ (identity.instanceNumber(), 1);
    EXPECT_TRUE (identity.instanceId().isEmpty());
    EXPECT_EQ (identity.pid(), (juce::int64) ::getpid());
    EXPECT_EQ (identity.host(), juce::SystemStats::getComputerName());

    const auto id = InstanceIdentity::newInstanceId();
    EXPECT_EQ (id.length(), 36);
    EXPECT_EQ (id, id.toLowerCase());
    EXPECT_EQ (id[8], '-');
    EXPECT_EQ (id[14], '4');
}

TEST (InstanceIdentity, TakesTheLowestFreeNumber)
{
    struct Case { std::vector<int> running; int expected; };
    const Case cases[] = { { {}, 1 }, { { 1, 3 }, 2 }, { { 1, 2, 3 }, 4 }, { { 2 }, 1 } };

    for (const auto& c : cases)
    {
        test::InstanceFolders folders;
        for (auto n : c.running)
            writeSession (folders.instances, "live-" + juce::String (n), n, ::getpid(), "", 0);

        InstanceIdentity identity;
        identity.registerInstance (folders.instances, nullptr);
        EXPECT_EQ (identity.instanceNumber(), c.expected);
        EXPECT_EQ (identity.instanceName(), "Instance " + juce::String (c.expected));
        EXPECT_TRUE (identity.isRegistered());
    }
}

TEST (InstanceIdentity, ReclaimsTheSessionsOfThisComputerWhoseProcessIsGone)
{
    test::InstanceFolders folders;
    const auto host = juce::SystemStats::getComputerName();
    const int dead = test::deadProcessId();

    writeSession (folders.instances, "crashed-long-ago", 2, dead, host.toUpperCase(), 40000);
    // Killed a moment ago: its heartbeat is fresh, but nothing will write it again.
    writeSession (folders.instances, "crashed-recently", 1, dead, host, 1000);
    writeSession (folders.instances, "alive-but-silent", 4, ::getpid(), host, 120000);
    writeSession (folders.instances, "other-computer", 5, dead, "another-machine", 120000);
    writeSession (folders.instances, "empty-host", 3, dead, "", 30000);
    test::writeInstanceFixture (folders.instances.getChildFile ("broken.session.json"), "{\"instance_number\": 6,");

    CoordinationLog log;
    log.setFile (folders.logFile);
    InstanceIdentity identity;
    identity.registerInstance (folders.instances, &log);

    EXPECT_FALSE (folders.instances.getChildFile ("crashed-long-ago.session.json").exists());
    EXPECT_FALSE (folders.instances.getChildFile ("empty-host.session.json").exists());
    EXPECT_FALSE (folders.instances.getChildFile ("crashed-recently.session.json").exists());
    EXPECT_TRUE (folders.instances.getChildFile ("alive-but-silent.session.json").exists());
    EXPECT_TRUE (folders.instances.getChildFile ("other-computer.session.json").exists());
    EXPECT_TRUE (folders.instances.getChildFile ("broken.session.json").exists());

    // 1, 2 and 3 were reclaimed; 4 and 5 stay in use; the broken file does not count.
    EXPECT_EQ (identity.instanceNumber(), 1);
    EXPECT_EQ (identity.instanceName(), "Instance 1");

    const auto reclaimed = test::recordsOfKind (folders.logFile, "instance.stale_session_reclaimed");
    ASSERT_EQ (reclaimed.size(), 3);
    juce::StringArray ids;
    for (const auto& r : reclaimed)
        ids.add (r["data"]["stale_instance_id"].toString());
    EXPECT_TRUE (ids.contains ("crashed-long-ago"));
    EXPECT_TRUE (ids.contains ("crashed-recently"));
    const auto& longAgo = reclaimed[ids.indexOf ("crashed-long-ago")]["data"];
    EXPECT_EQ ((int) longAgo["stale_instance_number"], 2);
    EXPECT_EQ ((int) longAgo["stale_pid"], dead);
    EXPECT_EQ (longAgo["session_file_path"].toString(),
               folders.instances.getChildFile ("crashed-long-ago.session.json").getFullPathName());
}

TEST (InstanceIdentity, RegistersOnceAndCreatesTheFolder)
{
    test::InstanceFolders folders;
    InstanceIdentity identity;
    identity.registerInstance (folders.instances, nullptr);
    const auto id = identity.instanceId();
    identity.registerInstance (folders.instances, nullptr);
    EXPECT_EQ (identity.instanceId(), id);
    EXPECT_TRUE (folders.instances.isDirectory());
}
