/*
 * Drives the service that marks a Set as in use through a JSON lock file in a locks folder. An
 * acquire looks at the lock found there, decides from host, pid and heartbeat whether its holder
 * still counts, and then refuses or writes its own. Later refreshes renew the heartbeat, ownership
 * checks notice a takeover, and a release deletes the file. The service keeps a table of held
 * locks beside the files, and many tests compare the two. Before any of this, initialise has to be
 * given the folder and an identity.
 */
#include "setlifecycle/SetLockService.h"

#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace plinova;
using Status = SetLockService::AcquireStatus;

namespace
{
// One instance with folders of its own. The member order matters: folders is built first because
// setFile is derived from it, and locks, which is handed a pointer to identity, is destroyed
// before identity. setFile is only a path; the fixture does not write a Set there, as the locks
// depend on the path alone.
struct LockFixture
{
    test::InstanceFolders folders;
    InstanceIdentity identity;
    SetLockService locks;
    juce::File setFile = folders.root.getChildFile ("sets/Show Night.plinova");

    LockFixture()
    {
        // Registered before the service is given the identity, as locks are written under its
        // instance id.
        identity.registerInstance (folders.instances, nullptr);
        locks.initialise (folders.locks, &identity);
    }

    juce::File lockFile() const { return locks.lockFileFor (setFile); }

    // Plants a lock as raw text. Times are ages counted back from now: acquired 60 s ago, the
    // heartbeat as many milliseconds ago as given. The values go in without JSON escaping, so id,
    // host and path may not hold a quote or a back slash.
    void writeLock (const juce::String& id, juce::int64 pid, const juce::String& host, juce::int64 heartbeatAgeMs) const
    {
        test::writeInstanceFixture (lockFile(), "{\"schema_version\": 1, \"instance_id\": \"" + id
                                                    + "\", \"instance_number\": 7, \"instance_name\": \"Instance 7\", \"pid\": "
                                                    + juce::String (pid) + ", \"host\": \"" + host + "\", \"set_path\": \""
                                                    + setFile.getFullPathName() + "\", \"stable_set_id\": \"s\", "
                                                    + "\"lock_mode\": \"read_write\", \"acquired_at\": \"" + test::timeAgo (60000)
                                                    + "\", \"heartbeat_at\": \"" + test::timeAgo (heartbeatAgeMs) + "\"}");
    }

    // Reads the owner from disk and not from the service's table, so a test sees who has the lock
    // for every instance. A file without the key gives an empty text.
    juce::String fileOwner() const { return instancefiles::readJsonFile (lockFile())["instance_id"].toString(); }
};
} // namespace

TEST (SetLockService, PathKeyHashesTheComparisonFormOfThePath)
{
    // Each character is added to 101 times the value so far: for "abc", 97 * 101 + 98 = 9895, then
    // 9895 * 101 + 99 = 999494, which is f4046 in hex, padded to 16 digits. The empty text adds
    // nothing and stays 0. With a different hash, two builds would look for different lock files
    // for one Set.
    EXPECT_EQ (SetLockService::pathKeyOfText ("abc"), "00000000000f4046");
    EXPECT_EQ (SetLockService::pathKeyOfText (""), "0000000000000000");

    // Doubled and back slashes share a lock; letter case does not (Linux names differ by case).
    EXPECT_EQ (SetLockService::pathKey (juce::File ("/sets//Show.plinova")), SetLockService::pathKey (juce::File ("/sets/Show.plinova")));
    EXPECT_NE (SetLockService::pathKey (juce::File ("/sets/show.plinova")), SetLockService::pathKey (juce::File ("/sets/Show.plinova")));
    EXPECT_EQ (SetLockService::pathKey (juce::File ("/sets/Show.plinova")).length(), 16);
}

TEST (SetLockService, AcquireAgainstEveryKindOfExistingLock)
{
    const auto host = juce::SystemStats::getComputerName();
    const int dead = test::deadProcessId();
    // The parent process is running and is not this one, so it can stand for a live foreign
    // holder.
    const int alive = (int) ::getppid();

    // One row for each kind of lock found on disk. arrange plants it in a fresh fixture, so no row
    // sees the lock of another.
    struct Case
    {
        const char* name;
        std::function<void (LockFixture&)> arrange;
        Status status;
        bool previousIsOther; // previous names the old holder
        bool fileIsOurs;
    };

    // A live pid does not save a lock at 30000 ms, nor a fresh heartbeat one with a dead pid. In a
    // POSIX signal probe 0 and negative numbers address process groups, so such pids must not be
    // taken for running processes. A pid of another host says nothing here, so that lock stands
    // even at 999999 ms. A lock without an instance id has no holder, however fresh it is, and
    // taking it is a plain Acquired with no previous.
    const Case cases[] = {
        { "no lock", [] (LockFixture&) {}, Status::Acquired, false, true },
        // Well inside the 30 s limit: a loaded machine can take a second or
        // more between writing the lock and reading it back.
        { "live, heartbeat 28000 ms", [&] (LockFixture& f) { f.writeLock ("other", alive, host, 28000); }, Status::HeldByOther, false, false },
        { "live, heartbeat 30000 ms", [&] (LockFixture& f) { f.writeLock ("other", alive, host, 30000); }, Status::RecoveredStale, true, true },
        { "dead pid, fresh heartbeat", [&] (LockFixture& f) { f.writeLock ("other", dead, host, 1); }, Status::RecoveredStale, true, true },
        { "pid 0", [&] (LockFixture& f) { f.writeLock ("other", 0, host, 0); }, Status::RecoveredStale, true, true },
        { "negative pid", [&] (LockFixture& f) { f.writeLock ("other", -5, host, 0); }, Status::RecoveredStale, true, true },
        { "empty host counts as local", [&] (LockFixture& f) { f.writeLock ("other", dead, "", 0); }, Status::RecoveredStale, true, true },
        { "other host, dead and old", [&] (LockFixture& f) { f.writeLock ("other", dead, "another-machine", 999999); }, Status::HeldByOther, false, false },
        { "empty object", [] (LockFixture& f) { test::writeInstanceFixture (f.lockFile(), "{}"); }, Status::Acquired, false, true },
        { "not json", [] (LockFixture& f) { test::writeInstanceFixture (f.lockFile(), "{{{"); }, Status::Acquired, false, true },
        { "empty id", [&] (LockFixture& f) { f.writeLock ("", alive, host, 0); }, Status::Acquired, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LockFixture f;
        c.arrange (f);

        const auto result = f.locks.acquire (f.setFile, "stable-1", SetLockService::LockMode::ReadWrite);
        EXPECT_EQ (result.status, c.status);
        // previous is filled only when a holder was replaced. A refused acquire names the other
        // side in holder instead, with the number 7 that writeLock put there.
        EXPECT_EQ (result.previous.instanceId, c.previousIsOther ? "other" : "");
        EXPECT_EQ (f.fileOwner(), c.fileIsOurs ? f.identity.instanceId() : juce::String ("other"));
        if (c.status == Status::HeldByOther)
        {
            EXPECT_EQ (result.holder.instanceId, "other");
            EXPECT_EQ (result.holder.instanceNumber, 7);
            EXPECT_EQ (f.locks.heldLockCount(), 0);
        }
        else
        {
            EXPECT_EQ (result.info.instanceId, f.identity.instanceId());
            EXPECT_EQ (result.info.setPath, f.setFile.getFullPathName());
            EXPECT_EQ (result.info.stableSetId, "stable-1");
            EXPECT_EQ (f.locks.heldLockCount(), 1);
        }
    }
}

TEST (SetLockService, TheLockFileHoldsItsKeysInOrderAndOneZeroByte)
{
    LockFixture f;
    ASSERT_EQ (f.locks.acquire (f.setFile, "stable-1", SetLockService::LockMode::ReadWrite).status, Status::Acquired);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (f.lockFile().loadFileAsData (bytes));
    // The terminating zero of the text is part of the file, so whatever reads a lock has to accept
    // it, as readJsonFile does below.
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], 0);

    juce::StringArray keys;
    // A JUCE object keeps its properties in the order they were added, so the list compared below
    // follows the order in the file.
    const auto lockJson = instancefiles::readJsonFile (f.lockFile());
    for (const auto& p : lockJson.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "schema_version", "instance_id", "instance_number", "instance_name", "pid", "host",
                                          "set_path", "stable_set_id", "lock_mode", "acquired_at", "heartbeat_at" }));
    // The lock is the only file in the folder: no helper file of the write may stay beside it.
    EXPECT_EQ (f.lockFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST (SetLockService, AcquiringOurOwnLockRefreshesItAndKeepsItsStart)
{
    LockFixture f;
    const auto first = f.locks.acquire (f.setFile, "stable-1", SetLockService::LockMode::ReadOnly);
    ASSERT_EQ (first.status, Status::Acquired);

    // The times count in milliseconds; the pause makes the second heartbeat greater than the first
    // and not equal to it.
    juce::Thread::sleep (5);
    const auto again = f.locks.acquire (f.setFile, "stable-2", SetLockService::LockMode::ReadWrite);
    EXPECT_EQ (again.status, Status::Acquired);
    EXPECT_TRUE (again.previous.instanceId.isEmpty());
    EXPECT_EQ (again.info.acquiredAt, first.info.acquiredAt);
    EXPECT_GT (again.info.heartbeatAt, first.info.heartbeatAt);
    // The mode follows the newer request, unlike the start time and the stable id.
    EXPECT_EQ (again.info.lockMode, SetLockService::LockMode::ReadWrite);
    EXPECT_EQ (again.info.stableSetId, "stable-1"); // kept as the file had it
    EXPECT_EQ (f.locks.heldLockCount(), 1);
}

TEST (SetLockService, UninitialisedServiceFailsAndTouchesNothing)
{
    test::TempFolder folder;
    SetLockService locks;
    const auto result = locks.acquire (folder.file ("a.plinova"), "", SetLockService::LockMode::ReadWrite);
    EXPECT_EQ (result.status, Status::Failed);
    EXPECT_EQ (result.message, "SetLockService used before initialise()");
    EXPECT_EQ (locks.forceTakeOver (folder.file ("a.plinova"), "", SetLockService::LockMode::ReadWrite).message,
               "SetLockService used before initialise()");
    // These three have no result to compare. The check is that they return at all with neither a
    // folder nor an identity set.
    locks.checkOwnership();
    locks.refreshHeartbeats();
    locks.releaseAll();
}

// A locks folder that takes no file fails every acquire, naming the folder
// and the system's reason; an own lock whose refresh fails says so too.
TEST (SetLockService, ALocksFolderThatTakesNoFileFailsNamingTheFolderAndTheReason)
{
    for (const auto& c : test::brokenLocksFolders)
    {
        // Root passes permission checks, so a folder closed only by its mode would still take
        // files and the acquire would succeed.
        if (c.needsNonRoot && ::geteuid() == 0)
            continue;
        SCOPED_TRACE (c.what);
        LockFixture f;
        ASSERT_TRUE (c.make (f.folders.locks));
        const auto in = " in " + f.folders.locks.getFullPathName() + " (" + c.reason + ")";

        const auto result = f.locks.acquire (f.setFile, "", SetLockService::LockMode::ReadWrite);
        EXPECT_EQ (result.status, Status::Failed);
        EXPECT_EQ (result.message, "Failed to write lock file" + in);
        EXPECT_EQ (f.locks.forceTakeOver (f.setFile, "", SetLockService::LockMode::ReadWrite).message,
                   "Failed to write lock file during forceTakeOver" + in);
        // A failed acquire or takeover must leave no entry, or the table would claim a lock that
        // was never written.
        EXPECT_EQ (f.locks.heldLockCount(), 0);
        ::chmod (f.folders.locks.getFullPathName().toRawUTF8(), 0755);
    }

    // An own lock that can no longer be rewritten when its Set opens again.
    if (::geteuid() != 0)
    {
        LockFixture f;
        ASSERT_EQ (f.locks.acquire (f.setFile, "", SetLockService::LockMode::ReadWrite).status, Status::Acquired);
        // Mode 0555 stops new files but leaves the lock readable, so the service still knows it as
        // its own and fails in the refresh, not in a first write. The mode is given back at the
        // end because files in a folder without write permission cannot be deleted.
        ASSERT_EQ (::chmod (f.folders.locks.getFullPathName().toRawUTF8(), 0555), 0);
        const auto again = f.locks.acquire (f.setFile, "", SetLockService::LockMode::ReadWrite);
        EXPECT_EQ (again.status, Status::Failed);
        EXPECT_EQ (again.message, "Failed to refresh own lock in " + f.folders.locks.getFullPathName() + " (Permission denied)");
        ::chmod (f.folders.locks.getFullPathName().toRawUTF8(), 0755);
    }
}

// info is changed step by step, so each check builds on the values before it. The last one still
// has the heartbeat of 30 s ago, with pid 0 again; both were stale on this host, and only the
// foreign host name makes the answer false.
TEST (SetLockService, IsStaleFollowsHostPidAndHeartbeat)
{
    LockFixture f;
    const auto now = instancefiles::nowMs();
    SetLockService::LockInfo info;
    EXPECT_FALSE (f.locks.isStale (info)); // no lock

    info.instanceId = "x";
    // Upper case shows that host names are compared without regard to case. Otherwise this lock
    // would count as foreign and not be stale.
    info.host = juce::SystemStats::getComputerName().toUpperCase();
    info.pid = 0;
    EXPECT_TRUE (f.locks.isStale (info));

    info.pid = ::getpid();
    info.heartbeatAt = now - 1000;
    EXPECT_FALSE (f.locks.isStale (info));
    // The limit itself is already stale, and the age can only grow between taking the time and the
    // check.
    info.heartbeatAt = now - 30000;
    EXPECT_TRUE (f.locks.isStale (info));

    info.host = "another-machine";
    info.pid = 0;
    EXPECT_FALSE (f.locks.isStale (info));
}

TEST (SetLockService, TakeOverAndTheLosersNextOwnershipCheck)
{
    // Two services over one locks folder stand for instances A and B.
    LockFixture a;
    // B registers in A's instances folder but gets an id of its own. It is declared before the
    // service that points to it and so outlives it.
    InstanceIdentity bIdentity;
    bIdentity.registerInstance (a.folders.instances, nullptr);
    SetLockService b;
    b.initialise (a.folders.locks, &bIdentity);

    ASSERT_EQ (a.locks.acquire (a.setFile, "s", SetLockService::LockMode::ReadWrite).status, Status::Acquired);
    EXPECT_EQ (b.acquire (a.setFile, "s", SetLockService::LockMode::ReadWrite).status, Status::HeldByOther);

    // A takeover does not ask whether the holder lives: A's lock is fresh and has just refused B.
    // previous names the instance that lost it.
    const auto takeOver = b.forceTakeOver (a.setFile, "s", SetLockService::LockMode::ReadWrite);
    EXPECT_EQ (takeOver.status, Status::Acquired);
    EXPECT_EQ (takeOver.previous.instanceId, a.identity.instanceId());

    int calls = 0;
    a.locks.onLockLost = [&] (const juce::File& file, const SetLockService::LockInfo& holder)
    {
        ++calls;
        EXPECT_EQ (file, a.setFile);
        EXPECT_EQ (holder.instanceId, bIdentity.instanceId());
        a.locks.release (file); // calling back into the service is allowed here
    };

    // The first check finds B's id in the file and reports the loss. After it A's entry is gone,
    // so the second has nothing to report.
    a.locks.checkOwnership();
    a.locks.checkOwnership();
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (a.locks.heldLockCount(), 0);

    // A's refresh and release leave B's file alone.
    const auto before = instancefiles::readJsonFile (a.lockFile())["heartbeat_at"].toString();
    a.locks.refreshHeartbeatsNow();
    a.locks.release (a.setFile);
    a.locks.releaseAll();
    EXPECT_EQ (a.fileOwner(), bIdentity.instanceId());
    EXPECT_EQ (instancefiles::readJsonFile (a.lockFile())["heartbeat_at"].toString(), before);
}

TEST (SetLockService, TakeOverOfAFreeSetHasADefaultPrevious)
{
    LockFixture f;
    const auto result = f.locks.forceTakeOver (f.setFile, "s", SetLockService::LockMode::ReadWrite);
    EXPECT_EQ (result.status, Status::Acquired);
    // A takeover with nobody to replace has the same status as one from a holder; the empty id in
    // previous is what tells them apart.
    EXPECT_TRUE (result.previous.instanceId.isEmpty());
    EXPECT_EQ (result.previous.instanceNumber, 0);
    EXPECT_EQ (result.previous.pid, 0);
}

TEST (SetLockService, ReleaseDeletesOnlyOurOwnHeldLocks)
{
    LockFixture f;
    ASSERT_EQ (f.locks.acquire (f.setFile, "s", SetLockService::LockMode::ReadWrite).status, Status::Acquired);

    // A Set not in the table: nothing is deleted, even a file naming us.
    const auto otherSet = f.folders.root.getChildFile ("sets/Other.plinova");
    const auto otherLock = f.locks.lockFileFor (otherSet);
    // The file names this instance, but the service never acquired it. The table, not the content
    // of the file, decides what a release may delete.
    test::writeInstanceFixture (otherLock, "{\"instance_id\": \"" + f.identity.instanceId() + "\"}");
    f.locks.release (otherSet);
    EXPECT_TRUE (otherLock.existsAsFile());

    f.locks.release (f.setFile);
    EXPECT_FALSE (f.lockFile().exists());
    EXPECT_EQ (f.locks.heldLockCount(), 0);
}

TEST (SetLockService, RefreshSkipsADeletedLockAndKeepsTheEntry)
{
    LockFixture f;
    ASSERT_EQ (f.locks.acquire (f.setFile, "s", SetLockService::LockMode::ReadWrite).status, Status::Acquired);
    const auto before = f.locks.readLock (f.setFile).heartbeatAt;

    juce::Thread::sleep (5);
    // This form has done its work when it returns, so the new time can be read at once.
    // refreshHeartbeats leaves the work to the refresher.
    f.locks.refreshHeartbeatsNow();
    EXPECT_GT (f.locks.readLock (f.setFile).heartbeatAt, before);

    // Writing a heartbeat here would bring the lock back, so a refresh has to skip a missing file.
    // The ownership check does not take the missing file for a loss either, and the entry stays.
    f.lockFile().deleteFile();
    f.locks.refreshHeartbeatsNow();
    f.locks.checkOwnership();
    EXPECT_FALSE (f.lockFile().exists());
    EXPECT_EQ (f.locks.heldLockCount(), 1);
}

// A refresher stuck in the rewrite of a lock file (the profile on a share
// that no longer answers), holding the file lock: its stop waits only its
// bound, the release of the locks goes on without it, and when the write
// returns after the service has gone it touches nothing freed and takes
// back the lock file it brought back.
TEST (SetLockService, ARefresherStuckInAWriteHoldsNeitherTheEndNorTheRelease)
{
    // Declared first and so destroyed last, after the service whose refresher waits in its hook.
    test::StuckReads stuck;
    test::InstanceFolders folders;
    InstanceIdentity identity;
    identity.registerInstance (folders.instances, nullptr);
    // On the heap, so that the test can destroy the service while its refresher is still held.
    auto locks = std::make_unique<SetLockService>();
    locks->initialise (folders.locks, &identity);
    const auto setFile = folders.root.getChildFile ("sets/Show.plinova");
    ASSERT_EQ (locks->acquire (setFile, "s", SetLockService::LockMode::ReadWrite).status, Status::Acquired);
    const auto lockFile = locks->lockFileFor (setFile);
    // Set only after the acquire, which has to write the lock without being held up.
    locks->setRefreshHook (stuck.holdEveryFile());
    locks->refreshHeartbeats();
    // Without this wait the stop could come before the refresher has reached its write, and would
    // then succeed.
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1; }));

    EXPECT_FALSE (locks->stopRefresherWithin (50));
    locks->releaseAll();
    EXPECT_FALSE (lockFile.exists());
    locks.reset();

    stuck.release();
    // The last check means something only once the held thread has left: until then its late write
    // could still bring the file back.
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    EXPECT_FALSE (lockFile.exists());
}
