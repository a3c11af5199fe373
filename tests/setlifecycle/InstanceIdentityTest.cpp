/*
 * Checks how an instance gets its id and number, and when the session files of earlier instances
 * may be cleared away. Tests write session files by hand with a chosen pid, host and heartbeat
 * age, then register an identity or call the reclaim step directly. Registration clears dead
 * sessions before it picks the lowest number not in use, so the outcome depends on which files
 * survive. A session goes only if its heartbeat is stale and its process is gone from this
 * computer.
 */
#include "setlifecycle/InstanceIdentity.h"

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace plinova;

namespace
{
// The age counts back from the current time, so 0 is a heartbeat made just now and 40000 is one
// from forty seconds ago. Id and host go into the JSON unescaped, so pass plain text without
// quotes or backslashes.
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

    // The form is a version 4 UUID in lower case, grouped 8-4-4-4-12. Index 8 is the first dash
    // and index 14 opens the third group, where the version digit stands.
    const auto id = InstanceIdentity::newInstanceId();
    EXPECT_EQ (id.length(), 36);
    EXPECT_EQ (id, id.toLowerCase());
    EXPECT_EQ (id[8], '-');
    EXPECT_EQ (id[14], '4');
}

TEST (InstanceIdentity, TakesTheLowestFreeNumber)
{
    struct Case { std::vector<int> running; int expected; };
    // Gaps are filled first: with 1 and 3 running the next instance gets 2, and with only 2
    // running it gets 1. A new highest number is used only when there is no gap.
    const Case cases[] = { { {}, 1 }, { { 1, 3 }, 2 }, { { 1, 2, 3 }, 4 }, { { 2 }, 1 } };

    for (const auto& c : cases)
    {
        test::InstanceFolders folders;
        // These sessions carry the test's own pid and a fresh heartbeat, so registration does not
        // reclaim them and their numbers stay taken.
        for (auto n : c.running)
            writeSession (folders.instances, "live-" + juce::String (n), n, ::getpid(), "", 0);

        InstanceIdentity identity;
        identity.registerInstance (folders.instances, nullptr);
        EXPECT_EQ (identity.instanceNumber(), c.expected);
        EXPECT_EQ (identity.instanceName(), "Instance " + juce::String (c.expected));
        EXPECT_TRUE (identity.isRegistered());
    }
}

TEST (InstanceIdentity, ReclaimsASessionOnlyWhenItsHeartbeatIsStaleAndItsProcessIsGone)
{
    test::InstanceFolders folders;
    const auto host = juce::SystemStats::getComputerName();
    const int dead = test::deadProcessId();
    // One time serves both the fixtures and the reclaim call. Reading the clock twice could push
    // the 29999 ms case over the limit on a slow run.
    const auto now = instancefiles::nowMs();

    struct Case
    {
        const char* id;
        juce::int64 pid;
        juce::String host;
        juce::int64 heartbeatAgeMs;
        bool reclaimed;
    };
    // Each row that is kept misses one condition: dead-fresh is 1 ms short of the limit,
    // dead-other-computer has a pid that means nothing on this machine, and alive-silent still has
    // a running process. The upper-case and empty hosts must both count as this computer.
    const Case cases[] = {
        { "dead-fresh", dead, host, 29999, false }, // a peer still counts it as running
        { "dead-stale", dead, host.toUpperCase(), 30000, true },
        { "dead-long-ago", dead, host, 400000, true },
        { "dead-empty-host", dead, "", 30000, true },
        { "dead-other-computer", dead, "another-machine", 400000, false },
        { "alive-silent", ::getpid(), host, 400000, false },
    };
    for (const auto& c : cases)
        test::writeInstanceFixture (folders.instances.getChildFile (juce::String (c.id) + ".session.json"),
                                    "{\"instance_id\": \"" + juce::String (c.id) + "\", \"instance_number\": 2, \"pid\": "
                                        + juce::String (c.pid) + ", \"host\": \"" + c.host + "\", \"heartbeat_at\": \""
                                        + instancefiles::timeText (now - c.heartbeatAgeMs) + "\"}");
    // Cut-off JSON gives no pid or heartbeat to judge by, so the file has to stay.
    test::writeInstanceFixture (folders.instances.getChildFile ("broken.session.json"), "{\"pid\": 1,");

    CoordinationLog log;
    log.setFile (folders.logFile);
    const auto reclaimed = InstanceIdentity::reclaimStaleSessions (folders.instances, &log, now);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (reclaimed.contains (c.id), c.reclaimed);
        // The file must exist exactly when the session was not reclaimed, hence the check for
        // unequal values.
        EXPECT_NE (folders.instances.getChildFile (juce::String (c.id) + ".session.json").exists(), c.reclaimed);
    }
    EXPECT_EQ (reclaimed.size(), 3);
    EXPECT_TRUE (folders.instances.getChildFile ("broken.session.json").exists());

    const auto records = test::recordsOfKind (folders.logFile, "instance.stale_session_reclaimed");
    ASSERT_EQ (records.size(), 3);
    juce::StringArray ids;
    for (const auto& r : records)
        ids.add (r["data"]["stale_instance_id"].toString());
    // Stops the test if the id is missing, since indexOf would then give -1 and the lookup below
    // would run outside the records. The ids are added in record order, so an index in one list
    // fits the other.
    ASSERT_TRUE (ids.contains ("dead-stale"));
    const auto& stale = records[ids.indexOf ("dead-stale")]["data"];
    EXPECT_EQ ((int) stale["stale_instance_number"], 2);
    EXPECT_EQ ((int) stale["stale_pid"], dead);
    EXPECT_EQ (stale["session_file_path"].toString(), folders.instances.getChildFile ("dead-stale.session.json").getFullPathName());
}

TEST (InstanceIdentity, RegistrationFreesTheNumbersOfReclaimedSessions)
{
    test::InstanceFolders folders;
    const auto host = juce::SystemStats::getComputerName();
    const int dead = test::deadProcessId();

    // At 40000 ms and with its process gone, this session is reclaimed and number 1 becomes free.
    // Number 3 is older still but stays taken, because its process is alive.
    writeSession (folders.instances, "crashed-long-ago", 1, dead, host, 40000);
    writeSession (folders.instances, "crashed-recently", 2, dead, host, 1000); // still fresh: 2 stays taken
    writeSession (folders.instances, "alive-but-silent", 3, ::getpid(), host, 120000);

    InstanceIdentity identity;
    identity.registerInstance (folders.instances, nullptr);

    EXPECT_EQ (identity.instanceNumber(), 1);
    EXPECT_EQ (identity.instanceName(), "Instance 1");
    EXPECT_EQ (identity.reclaimedInstanceIds(), juce::StringArray ("crashed-long-ago"));
}

TEST (InstanceIdentity, KnowsItsOwnIdsForm)
{
    EXPECT_TRUE (InstanceIdentity::isInstanceId (InstanceIdentity::newInstanceId()));
    // Ids become part of session file names, so path pieces must be refused. Length alone is not
    // enough: the moved dash and the leading ../ both give 36 characters, the same as a real id,
    // while another entry is one character short.
    for (const auto* text : { "", ".", "..", "/", "crashed-long-ago", "0f8fad5b-d9cb-469f-a165-70867728950",
                              "0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e/..",
                              "0f8fad5bd-9cb-469f-a165-70867728950e", "../0f8fad5b-d9cb-469f-a165-708677289" })
        EXPECT_FALSE (InstanceIdentity::isInstanceId (text)) << text;
}

TEST (InstanceIdentity, RegistersOnceAndCreatesTheFolder)
{
    test::InstanceFolders folders;
    InstanceIdentity identity;
    identity.registerInstance (folders.instances, nullptr);
    const auto id = identity.instanceId();
    // A repeated call must keep the first id, since the session is already known to others under
    // it.
    identity.registerInstance (folders.instances, nullptr);
    EXPECT_EQ (identity.instanceId(), id);
    EXPECT_TRUE (folders.instances.isDirectory());
}
