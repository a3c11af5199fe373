/*
 * Kills a process in the middle of saving and checks that the file it leaves holds one whole Set.
 * A forked child saves two Sets in turn and sends one byte through a pipe after each save. The
 * parent waits for some bytes, kills the child, then reopens the file and compares fingerprints.
 * The same file carries over from round to round.
 */
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include "common/TestSupport.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plinova
{
namespace
{
// Reads `count` progress bytes from the saving child; false on a time-out or
// when the child stopped.
bool waitForSaves (int fd, int count)
{
    for (int i = 0; i < count; ++i)
    {
        pollfd p { fd, POLLIN, 0 };
        // The time-out applies to each byte, not to the whole wait.
        if (poll (&p, 1, test::stateWaitMs) != 1)
            return false;
        char c = 0;
        // A read of 0 bytes means the child's end of the pipe is closed.
        if (read (fd, &c, 1) != 1)
            return false;
    }
    return true;
}

TEST (SetFileCrashTest, ProcessKilledWhileSavingLeavesOldOrNewContent)
{
    test::TempFolder temp;
    const auto setFile = temp.file ("Crash.plinova");

    SetModel a, b;
    test::fillFullSet (a, 8, 24);
    test::fillFullSet (b, 8, 24);
    // Every pad differs between the two Sets, so a mix of both would match neither fingerprint.
    for (auto& cart : b.carts)
        cart->name = "B " + cart->name;
    b.setCartDefaults ({ 2, 0, 1 });
    const auto fingerprintA = a.computeContentFingerprint();
    const auto fingerprintB = b.computeContentFingerprint();
    ASSERT_NE (fingerprintA, fingerprintB);

    juce::Random random (20261212);
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        int fds[2];
        ASSERT_EQ (pipe (fds), 0);

        const pid_t pid = fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // Child: save A and B in turn for ever, one progress byte per save.
            close (fds[0]);
            // Opened after the fork, so no database connection is shared between the processes.
            SQLiteSetStore store;
            if (! store.open (setFile, SQLiteSetStore::ReadWrite))
                _exit (3);
            for (int i = 0;; ++i)
            {
                if (! store.save ((i % 2) == 0 ? a : b))
                    _exit (4);
                const char c = 's';
                if (write (fds[1], &c, 1) != 1)
                    _exit (5);
            }
        }

        // With this end still open here, a dead child would never show as end of file.
        close (fds[1]);
        // Waits for 1 to 6 saves, so even the first round has a complete Set on disk.
        const bool progressed = waitForSaves (fds[0], 1 + random.nextInt (6));
        // Land somewhere inside a later save.
        const auto until = juce::Time::getMillisecondCounterHiRes() + random.nextInt (8);
        while (juce::Time::getMillisecondCounterHiRes() < until) {}
        kill (pid, SIGKILL);
        int status = 0;
        waitpid (pid, &status, 0);
        close (fds[0]);
        // Checked only after the kill and the wait, so a failure leaves no child running.
        ASSERT_TRUE (progressed);
        ASSERT_TRUE (WIFSIGNALED (status)) << "child ended by itself with " << WEXITSTATUS (status);

        // The next start opens the file as usual and finds one whole Set.
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        EXPECT_EQ (test::queryText (store.db, "PRAGMA quick_check;"), "ok");
        SetModel loaded;
        ASSERT_TRUE (store.loadInto (loaded)) << store.lastErrorMessage;
        const auto fingerprint = loaded.computeContentFingerprint();
        EXPECT_TRUE (fingerprint == fingerprintA || fingerprint == fingerprintB);
        // The stored fingerprint must come from the same save as the content.
        EXPECT_EQ (loaded.contentFingerprint, fingerprint);
        EXPECT_EQ (loaded.carts.size(), 8u * 24u);
    }
}
} // namespace
} // namespace plinova
