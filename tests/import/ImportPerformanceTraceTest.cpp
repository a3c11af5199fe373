/*
 * Checks the trace that collects timings during an import and writes them out as one line of
 * key=value tokens. Clock values are mostly passed in by hand, so a test can mark events at chosen
 * times, ask for the summary and read single values back with valueOf. Two tests also capture the
 * log, because some marks write a line of their own when they happen. The drain timer reports into
 * a shared trace, so its effect shows both in the log and in that trace's summary.
 */
#include "common/LogCapture.h"
#include "import/pipeline/DrainTurnTimer.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// The search text has a leading space and a trailing "=", so a key that is merely the tail of a
// longer one does not match. Those two characters are also the 2 skipped after the key. A missing
// key gives "<absent>", which no test expects, so it shows up as a plain mismatch.
juce::String valueOf (const juce::String& line, const juce::String& key)
{
    const auto start = line.indexOf (" " + key + "=");
    if (start < 0)
        return "<absent>";
    return line.substring (start + key.length() + 2).upToFirstOccurrenceOf (" ", false, false);
}

TEST (ImportPerformanceTraceTest, FormatsMilliseconds)
{
    EXPECT_EQ (formatTraceMs (12.5), "12.500");
    EXPECT_EQ (formatTraceMs (0.0), "0.000");
    // A negative time is not rounded like the others: -0.001 becomes the marker -1.000, the same
    // text the summary shows for a time that was not measured.
    EXPECT_EQ (formatTraceMs (-0.001), "-1.000");
    EXPECT_EQ (formatTraceMs (1234.56789), "1234.568");
}

TEST (ImportPerformanceTraceTest, SummaryHasItsKeysInOrder)
{
    ImportPerformanceTrace trace ("library-import", 5, 1000.0);
    const auto line = trace.logSummary (1100.0);
    const juce::StringArray keys { "total", "capacity", "totalWallMs", "twentyFileWallMs", "scanMs", "scanCandidates",
                                   "dedupMs", "dedupSnapshotItems", "dedupStageItems", "firstStageReadyMs",
                                   "lastStageReadyMs", "firstStageReadyIndex", "lastStageReadyIndex",
                                   "firstPadAssignedMs", "lastPadAssignedMs", "firstPadAssignedCount",
                                   "lastPadAssignedCount", "drainTurns", "maxDrainTurnMs", "mtTurnOver50", "mtUnder50",
                                   "trimPersisted", "trimDecoded", "trimPrecomputed", "trimDisabled", "stageCalls",
                                   "maxActiveStageJobs", "maxQueuedStageJobs", "maxCompletedHeldStageJobs",
                                   "emittedStageJobs", "orderedHoldJobs", "maxOrderedHoldMs", "queueMaxDepth" };
    // The token count below uses the literal 33, so the list must match it first. Both checks are
    // ASSERTs because the loop then indexes into the tokens.
    ASSERT_EQ (keys.size(), 33);
    juce::StringArray tokens;
    tokens.addTokens (line, " ", {});
    // Three fixed tokens come before the keys. A value containing a space would raise the count
    // and fail here.
    ASSERT_EQ (tokens.size(), 3 + 33) << line;
    EXPECT_EQ (tokens[0], "[import.perf]");
    EXPECT_EQ (tokens[1], "flow=library-import");
    EXPECT_EQ (tokens[2], "event=summary");
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_TRUE (tokens[3 + i].startsWith (keys[i] + "=")) << tokens[3 + i];

    // Started at 1000 and summed up at 1100, hence 100 ms.
    EXPECT_EQ (valueOf (line, "totalWallMs"), "100.000");
    EXPECT_EQ (valueOf (line, "twentyFileWallMs"), "-1.000"); // fewer than 20 files
    EXPECT_EQ (valueOf (line, "scanMs"), "-1.000");
    EXPECT_EQ (valueOf (line, "scanCandidates"), "-1");
    EXPECT_EQ (valueOf (line, "capacity"), "-1");
    // With no drain turn recorded the flag is 1; a turn that is too long turns it to 0.
    EXPECT_EQ (valueOf (line, "mtUnder50"), "1");

    ImportPerformanceTrace twenty ("library-import", 20, 1000.0);
    const auto twentyLine = twenty.logSummary (1250.0);
    EXPECT_EQ (valueOf (twentyLine, "twentyFileWallMs"), valueOf (twentyLine, "totalWallMs"));
}

TEST (ImportPerformanceTraceTest, DedupUsesStartedElseFirstSnapshot)
{
    ImportPerformanceTrace trace ("library-import", 5, 0.0);
    trace.markDedupSnapshot (10.0, 4);
    trace.markDedupSnapshot (30.0, 9);
    // With no start mark the duration runs from the first snapshot, 50 - 10 = 40, while the item
    // count comes from the latest one, 9.
    trace.markDedupFinished (50.0, 3);
    auto line = trace.logSummary (60.0);
    EXPECT_EQ (valueOf (line, "dedupMs"), "40.000");
    EXPECT_EQ (valueOf (line, "dedupSnapshotItems"), "9");
    EXPECT_EQ (valueOf (line, "dedupStageItems"), "3");
    // An explicit start takes precedence even when it is marked late: 50 - 45 = 5. The summary is
    // worked out again on each call.
    trace.markDedupStarted (45.0);
    EXPECT_EQ (valueOf (trace.logSummary (60.0), "dedupMs"), "5.000");
}

TEST (ImportPerformanceTraceTest, DrainTurnsAndStageReadyMarks)
{
    test::LogCapture logs;
    ImportPerformanceTrace trace ("library-import", 2, -1.0);
    trace.recordDrainTurn (12.0);
    trace.recordDrainTurn (70.0);
    // Index 3 is ready before index 1, so "first" and "last" must follow the order of the calls
    // and not the size of the index.
    trace.markStageReady (3);
    trace.markStageReady (1);
    const auto line = trace.logSummary (ImportPerformanceTrace::now());
    EXPECT_EQ (valueOf (line, "drainTurns"), "2");
    EXPECT_EQ (valueOf (line, "maxDrainTurnMs"), "70.000");
    EXPECT_EQ (valueOf (line, "mtTurnOver50"), "1");
    EXPECT_EQ (valueOf (line, "mtUnder50"), "0");
    EXPECT_EQ (valueOf (line, "firstStageReadyIndex"), "3");
    EXPECT_EQ (valueOf (line, "lastStageReadyIndex"), "1");
    const auto firsts = logs.linesStartingWith ("[import.perf] flow=library-import event=first_stage_ready");
    // Two stages were marked ready, but the event line is written for the first alone.
    ASSERT_EQ (firsts.size(), 1);
    EXPECT_TRUE (firsts[0].endsWith (" index=3")) << firsts[0];
}

TEST (ImportPerformanceTraceTest, DrainTurnTimerLogsOnce)
{
    test::LogCapture logs;
    auto trace = std::make_shared<ImportPerformanceTrace> ("library-import", 1);
    {
        DrainTurnTimer timer (trace, "flow=library-import");
        timer.finish();
    } // the destructor after finish logs nothing more
    { DrainTurnTimer empty (nullptr, "flow=x"); }
    // The timer with a null trace just has to survive its construction and destruction. Its flow
    // name differs, so it cannot be counted here.
    const auto turns = logs.linesStartingWith ("[import.perf] flow=library-import event=mt_drain_turn");
    ASSERT_EQ (turns.size(), 1);
    EXPECT_TRUE (turns[0].contains (" flow=library-import durationMs=")) << turns[0];
    EXPECT_EQ (valueOf (trace->logSummary (ImportPerformanceTrace::now()), "drainTurns"), "1");
}
} // namespace
} // namespace plinova
