/*
 * Checks a named lock backed by a file in the user's data folder: where the file lies, that two
 * objects of one name shut each other out, that the holding thread may enter again, and that other
 * threads wait. Each successful enter is paired with one exit, by hand or through the scoped lock.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/AppDataPaths.h"
#include "platform/UserInterProcessLock.h"

#include <atomic>
#include <thread>

namespace plinova
{
TEST (UserInterProcessLock, LockFileLivesInTheUsersAppDataFolder)
{
    UserInterProcessLock lock ("Plinova-AppSettings");
    EXPECT_EQ (lock.getLockFile(), appDataFolder().getChildFile ("locks").getChildFile ("Plinova-AppSettings.lock"));

    ASSERT_TRUE (lock.enter (0));
    EXPECT_TRUE (lock.getLockFile().existsAsFile());
    lock.exit();
}

TEST (UserInterProcessLock, TwoLocksOfOneNameExcludeEachOtherAndNestOnTheHoldingThread)
{
    UserInterProcessLock first ("test-exclusion");
    UserInterProcessLock second ("test-exclusion");
    UserInterProcessLock unrelated ("test-unrelated");

    ASSERT_TRUE (first.enter (0));
    // Entering twice means leaving twice: after the first exit below, second is still refused, and
    // only the next exit lets it in.
    ASSERT_TRUE (first.enter (0));  // nested
    EXPECT_FALSE (second.enter (0));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (second.enter (60));
    // The wait must really last about the 60 ms asked for; 5 ms are allowed for timer slack.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 55.0);

    EXPECT_TRUE (unrelated.enter (0));
    unrelated.exit();

    first.exit();
    EXPECT_FALSE (second.enter (0));  // still held once
    first.exit();

    EXPECT_TRUE (second.enter (0));
    second.exit();
}

TEST (UserInterProcessLock, OtherThreadsWaitForTheHolder)
{
    UserInterProcessLock lock ("test-threads");
    ASSERT_TRUE (lock.enter());

    // zeroTimeout starts true, so finding it false at the end proves that the other thread's try
    // was made and refused.
    std::atomic<bool> zeroTimeout { true }, triedZero { false }, got { false };
    std::thread other ([&]
    {
        zeroTimeout = lock.enter (0);
        triedZero = true;
        if (lock.enter (-1))
        {
            got = true;
            lock.exit();
        }
    });

    // The lock is held until the zero-timeout try is over; released sooner, that try could
    // succeed.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return triedZero.load(); }));
    EXPECT_FALSE (got.load());
    // Must come before the join, as the other thread waits without a time limit for this release.
    lock.exit();
    other.join();

    EXPECT_FALSE (zeroTimeout.load());
    EXPECT_TRUE (got.load());
}

TEST (UserInterProcessLock, ScopedLockReleasesOnExit)
{
    UserInterProcessLock lock ("test-scoped");
    UserInterProcessLock other ("test-scoped");
    {
        UserInterProcessLock::ScopedLockType scoped (lock, 0);
        EXPECT_TRUE (scoped.isLocked());
        // Refused although the same thread holds the lock, because nesting belongs to the one lock
        // object and not to its name.
        UserInterProcessLock::ScopedLockType refused (other, 0);
        EXPECT_FALSE (refused.isLocked());
    }
    UserInterProcessLock::ScopedLockType again (other, 0);
    EXPECT_TRUE (again.isLocked());
}
} // namespace plinova
