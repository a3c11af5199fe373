#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace plinova
{
// A program whose orderly end waits for a thread stuck in a system call (the
// open of a FIFO nothing writes to) ends all the same once its bound has
// passed, naming the thread in its last words; one whose end finishes in
// time ends as it returns; endNow ends at once, in the status given.
TEST (QuitDeadline, AnEndHeldByAStuckThreadEndsAtItsBound)
{
    struct Case
    {
        const char* mode;
        int status;
        const char* said; // in the last words; nullptr: none said
    };
    const Case cases[] = {
        { "stuck", 3, "the orderly end did not finish within 100 ms: ending now; threads still running: " },
        { "finished", 0, nullptr },
        { "now", 0, "ending in order; threads still running: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        test::TempFolder folder;
        const auto fifo = folder.file ("pipe");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        juce::ChildProcess peer;
        ASSERT_TRUE (peer.start (juce::StringArray { PLINOVA_QUIT_DEADLINE_PEER, c.mode, fifo.getFullPathName() },
                                 juce::ChildProcess::wantStdOut));
        ASSERT_TRUE (peer.waitForProcessToFinish (test::stateWaitMs));
        const auto output = peer.readAllProcessOutput();
        EXPECT_EQ ((int) peer.getExitCode(), c.status) << output;
        if (c.said == nullptr)
        {
            EXPECT_FALSE (output.contains ("last words")) << output;
            continue;
        }
        EXPECT_TRUE (output.contains ("last words: " + juce::String (c.said))) << output;
        EXPECT_TRUE (output.contains ("Stuck reader")) << output;
    }
}
} // namespace plinova
