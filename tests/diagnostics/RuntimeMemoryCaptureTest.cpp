/*
 * Follows a memory capture from the request file that asks for it to the log line that answers it.
 * A request is claimed by moving the file aside, its first line becomes the reason, and the
 * monitor does this repeatedly in the background and queues the reasons until they are popped. The
 * reason is cleaned and put at the head of a line of sizes and counts.
 */
#include "diagnostics/RuntimeMemoryDiagnosticRequestMonitor.h"
#include "diagnostics/RuntimeMemorySnapshot.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (RuntimeMemoryCapture, ClaimsARequestFile)
{
    test::TempFolder folder;
    const auto request = folder.file ("memory.request");
    const auto claimed = folder.file ("memory.request.claimed");

    struct Case { juce::String content; juce::String reason; };
    // Only the first line is used, and it is trimmed. When it is empty the reason is request-file,
    // even if a later line holds text. A long line is cut at the given 1024 characters.
    const Case cases[] = {
        { "  after show load  \nsecond line", "after show load" },
        { "", "request-file" },
        { "\n\nlater", "request-file" },
        { juce::String::repeatedString ("r", 2000), juce::String::repeatedString ("r", 1024) },
    };
    for (const auto& c : cases)
    {
        request.replaceWithText (c.content);
        juce::String reason;
        ASSERT_TRUE (claimRequestFile (request, reason, 1024)) << c.content;
        EXPECT_EQ (reason, c.reason);
        EXPECT_FALSE (request.exists());
        EXPECT_FALSE (claimed.exists());
    }

    juce::String reason = "untouched";
    EXPECT_FALSE (claimRequestFile (request, reason, 1024)); // no request
    request.replaceWithText ("x");
    claimed.createDirectory(); // a folder in the claimed name's place blocks every claim
    EXPECT_FALSE (claimRequestFile (request, reason, 1024));
    // A claim that fails leaves the request in place for a later try, and the caller's reason as
    // it was.
    EXPECT_TRUE (request.existsAsFile());
    EXPECT_EQ (reason, "untouched");
}

TEST (RuntimeMemoryCapture, MonitorQueuesReasonsUntilStopped)
{
    test::TempFolder folder;
    const auto request = folder.file ("memory.request");
    RuntimeMemoryDiagnosticRequestMonitor monitor;
    juce::String reason;
    EXPECT_FALSE (monitor.popReason (reason));
    monitor.start (request, 1); // raised to 50 ms

    request.replaceWithText ("first\n");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return monitor.popReason (reason); }));
    EXPECT_EQ (reason, "first");
    EXPECT_FALSE (request.exists());

    request.replaceWithText ("second");
    // The claimed file goes before its reason is queued: wait for the reason.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return monitor.popReason (reason); }));
    EXPECT_EQ (reason, "second");
    EXPECT_FALSE (request.exists());
    // Each reason is handed out once, so the queue is empty again.
    EXPECT_FALSE (monitor.popReason (reason));

    EXPECT_TRUE (monitor.stop (2000));
    // Stopping a monitor that has already stopped succeeds as well.
    EXPECT_TRUE (monitor.stop (2000));
}

TEST (RuntimeMemoryCapture, TheMemoryLine)
{
    struct Case { juce::String reason; juce::String expected; };
    // The equals sign becomes a dash because it separates names from values in the line; white
    // space becomes an underscore, one for a whole run.
    const Case cases[] = { { "  after show load ", "after_show_load" }, { "a = b", "a_-_b" }, { "", "manual" },
                           { "x\t\t\ny", "x_y" } };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseMemoryCaptureReason (c.reason), c.expected) << c.reason;

    constexpr uint64_t mib = 1048576u;
    RuntimeMemorySnapshot s;
    s.reason = "after show load";
    s.processPrivateWorkingSetMB = 812.34;
    s.cacheBudgetBytes = 512 * mib;
    s.fullBytes = 100 * mib;
    s.headBytes = 20 * mib;
    s.retiredBytes = 8 * mib;
    s.playingBytes = 30 * mib;
    s.playingRetiredBytes = 2 * mib;
    s.fullCount = 5;
    s.headCount = 40;
    s.retiredCount = 1;
    s.playingCount = 2;
    s.plannerResidentBytes = 64 * mib;
    s.plannerCapBytes = 256 * mib;
    s.plannerCompiled = true;
    s.residencyActive = true;

    test::LogCapture log;
    // The cache total is full, head and retired, 100 + 20 + 8 = 128 MB, which is 25.0 % of the 512
    // MB budget. The playing bytes are listed but not added in.
    const auto line = logRuntimeMemory (s);
    EXPECT_EQ (line, "[runtime.memory] reason=after_show_load processPrivateWorkingSetMB=812.3 cacheBytesMB=128 "
                     "cacheBudgetMB=512 cacheBudgetPct=25.0 fullBytesMB=100 headBytesMB=20 retiredBytesMB=8 "
                     "playingBytesMB=30 playingRetiredBytesMB=2 full=5 head=40 retired=1 playing=2 "
                     "plannerResidentMB=64 plannerCapMB=256 v10Compiled=1 residency=1 gateRunning=0 "
                     "disableLegacyPreload=0 effectiveLegacyPreload=OFF");
    EXPECT_EQ (log.count (line), 1);

    // Without a budget the share is given as 0.0, so nothing is divided by zero.
    s.cacheBudgetBytes = 0;
    EXPECT_TRUE (logRuntimeMemory (s).contains (" cacheBudgetMB=0 cacheBudgetPct=0.0 "));
}
