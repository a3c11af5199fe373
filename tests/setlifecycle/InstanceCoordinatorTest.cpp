/*
 * Runs several instances side by side in one process, all sharing one root folder, and checks how
 * they start, keep alive, notice each other and shut down. Each test starts layers on a fresh set
 * of folders, acts through a layer's locks, session and coordinator, then reads the log, session
 * files and lock files back to see what reached the disk. Heartbeat checks compare stored times,
 * so a short sleep comes before the beat that has to be newer.
 */
#include "setlifecycle/InstanceCoordinator.h"

#include "setlifecycle/InstanceLayer.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Starts in its constructor, so a layer is registered as soon as it is declared and declaration
// order decides the numbers: a gets 1, b gets 2. Declare the folders first, so that they outlive
// the layers using them.
struct Layer : InstanceLayer
{
    explicit Layer (const test::InstanceFolders& folders) { start (folders.root); }
};
} // namespace

TEST (InstanceCoordinator, StartAnnouncesAndShutdownClosesEverything)
{
    test::InstanceFolders folders;
    Layer a (folders);

    const auto registered = test::recordsOfKind (folders.logFile, "instance.registered");
    ASSERT_EQ (registered.size(), 1);
    EXPECT_EQ (registered[0]["data"]["instance_id"].toString(), a.identity.instanceId());
    EXPECT_EQ ((int) registered[0]["data"]["instance_number"], 1);
    EXPECT_EQ (registered[0]["data"]["instance_name"].toString(), "Instance 1");
    EXPECT_EQ ((juce::int64) registered[0]["data"]["pid"], a.identity.pid());

    const auto sessionFile = a.session.sessionFile();
    ASSERT_TRUE (sessionFile.existsAsFile());
    const auto setFile = folders.root.getChildFile ("Show.plinova");
    // A lock is held on purpose here, otherwise the later check that shutdown removed the lock
    // file would prove nothing.
    ASSERT_EQ (a.locks.acquire (setFile, "s", SetLockService::LockMode::ReadWrite).status, SetLockService::AcquireStatus::Acquired);

    a.coordinator.shutdown();
    EXPECT_FALSE (sessionFile.exists());
    EXPECT_FALSE (a.locks.lockFileFor (setFile).exists());
    EXPECT_FALSE (a.coordinator.isStarted());
    const auto closed = test::recordsOfKind (folders.logFile, "instance.closed");
    ASSERT_EQ (closed.size(), 1);
    EXPECT_EQ (closed[0]["data"]["instance_id"].toString(), a.identity.instanceId());

    a.coordinator.shutdown(); // once only
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "instance.closed").size(), 1);
}

TEST (InstanceCoordinator, HeartbeatDropsALostLockBeforeRefreshing)
{
    test::InstanceFolders folders;
    Layer a (folders);
    Layer b (folders);
    EXPECT_EQ (b.identity.instanceNumber(), 2);

    const auto setFile = folders.root.getChildFile ("Show.plinova");
    ASSERT_EQ (a.locks.acquire (setFile, "s", SetLockService::LockMode::ReadWrite).status, SetLockService::AcquireStatus::Acquired);
    // The lock file now belongs to b, while a has not yet been told and finds out on its next
    // heartbeat.
    ASSERT_EQ (b.locks.forceTakeOver (setFile, "s", SetLockService::LockMode::ReadWrite).status, SetLockService::AcquireStatus::Acquired);
    const auto bHeartbeat = b.locks.readLock (setFile).heartbeatAt;

    int lost = 0;
    a.locks.onLockLost = [&] (const juce::File&, const SetLockService::LockInfo&) { ++lost; };
    const auto sessionBefore = a.session.snapshot().heartbeatAt;
    // The later check is strictly greater, so two beats within the same millisecond would fail it.
    juce::Thread::sleep (5);
    // The heartbeat has to come first: it drops the lost lock, so the refresh after it leaves b's
    // owner id and heartbeat time untouched.
    a.coordinator.heartbeat();
    a.locks.refreshHeartbeatsNow(); // what the refresher thread does next

    EXPECT_EQ (lost, 1);
    EXPECT_GT (a.session.snapshot().heartbeatAt, sessionBefore);
    EXPECT_EQ (b.locks.readLock (setFile).instanceId, b.identity.instanceId());
    EXPECT_EQ (b.locks.readLock (setFile).heartbeatAt, bHeartbeat);
}

TEST (InstanceCoordinator, HeartbeatRefreshesHeldLocksOffTheCallingThread)
{
    test::InstanceFolders folders;
    Layer a (folders);
    const auto setFile = folders.root.getChildFile ("Show.plinova");
    ASSERT_EQ (a.locks.acquire (setFile, "s", SetLockService::LockMode::ReadWrite).status, SetLockService::AcquireStatus::Acquired);
    const auto before = a.locks.readLock (setFile).heartbeatAt;

    juce::Thread::sleep (5);
    a.coordinator.heartbeat();
    // The refresh happens on another thread, so the new time is waited for, not expected as soon
    // as the heartbeat returns.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return a.locks.readLock (setFile).heartbeatAt > before; }));

    // A released Set is not brought back by a late refresh.
    a.locks.release (setFile);
    a.coordinator.heartbeat();
    a.locks.refreshHeartbeatsNow();
    EXPECT_FALSE (a.locks.lockFileFor (setFile).exists());
}

TEST (InstanceCoordinator, ListPeersGivesEveryOtherSession)
{
    test::InstanceFolders folders;
    Layer a (folders);
    Layer b (folders);
    Layer c (folders);
    // A session file with an empty id must not show up as a peer.
    test::writeInstanceFixture (folders.instances.getChildFile ("junk.session.json"), "{\"instance_id\": \"\"}");

    const auto peers = a.coordinator.listPeers();
    juce::StringArray ids;
    for (const auto& p : peers)
        ids.add (p.instanceId);
    // Both lists are sorted the same way, so the test does not depend on the order in which peers
    // are found.
    ids.sort (false);
    juce::StringArray expected { b.identity.instanceId(), c.identity.instanceId() };
    expected.sort (false);
    EXPECT_EQ (ids, expected);

    // Without a start, listing gives nothing, and a heartbeat or shutdown must simply return.
    InstanceCoordinator notStarted;
    EXPECT_TRUE (notStarted.listPeers().empty());
    notStarted.heartbeat();
    notStarted.shutdown();
}
