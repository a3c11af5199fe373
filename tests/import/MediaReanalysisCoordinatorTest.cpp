/*
 * Drives a MediaReanalysisCoordinator through whole runs with fake callbacks instead of a library.
 * A run starts with start(), which lists the assets and feeds the first jobs; workers then call
 * decode on their own threads, and each pump() applies waiting results and feeds more jobs. The
 * tests hold decodes back with atomic flags to fix what is running, queued or finished at the
 * moment they check. They cover the counting of outcomes, cancelling, results from an earlier run,
 * the budget of a turn and stopping while a read hangs.
 */
#include <gtest/gtest.h>

#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "import/MediaReanalysisCoordinator.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plinova
{
namespace
{
// Pumps until the run ends, waiting for results in between.
void pumpUntilDone (MediaReanalysisCoordinator& c)
{
    // The deadline keeps a run that never ends from hanging the tests; the caller's checks on the
    // counters then fail instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (test::stateWaitMs);
    while (c.isRunning() && std::chrono::steady_clock::now() < deadline)
    {
        // Waits at most 20 ms for a worker's result, so the loop neither spins nor sleeps past the
        // deadline for long.
        c.waitForResults (20);
        c.pump();
    }
}

class MediaReanalysisCoordinatorTest : public ::testing::Test
{
protected:
    // The file has to exist, because an asset whose file is not there is counted as missing and
    // never decoded. Its content does not matter, since decode is faked.
    void SetUp() override
    {
        file = temp.file ("a.wav");
        file.replaceWithText ("x");
    }

    std::vector<juce::String> ids (int n) const
    {
        std::vector<juce::String> out;
        for (int i = 0; i < n; ++i)
            out.push_back ("asset" + juce::String (i));
        return out;
    }

    // A successful decode. Status 0 is success; the first test sets 1 for deferred and 2 for
    // failed.
    MediaLibrary::ReanalysisDecode analysed() const
    {
        MediaLibrary::ReanalysisDecode d;
        d.status = 0;
        d.loudnessMeasured = true;
        d.lufs = -14.0f;
        d.overviewPayload.setSize (2048 * 14);
        return d;
    }

    test::TempFolder temp;
    juce::File file;
    // Handed to start() and kept by the test, which cancels the run by setting it to true.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>> (false);
};

TEST_F (MediaReanalysisCoordinatorTest, CountsEveryOutcome)
{
    MediaReanalysisCoordinator::Callbacks cb;
    // Seven ids, of which the empty one is passed over, so the total is 6.
    cb.listAssets = [&] { return std::vector<juce::String> { "ok", "missing", "", "deferred", "failed", "refused", "throws" }; };
    // The id travels as the file's extension, a.failed for example, because decode is given only
    // the file and has to tell the cases apart.
    cb.resolveFile = [&] (const juce::String& id) { return id == "missing" ? temp.file ("gone.wav") : file.withFileExtension (id); };
    for (const auto* name : { "ok", "deferred", "failed", "refused", "throws" })
        file.withFileExtension (name).replaceWithText ("x");
    cb.decode = [&] (const juce::File& f)
    {
        auto d = analysed();
        const auto ext = f.getFileExtension();
        if (ext == ".deferred")
            d.status = 1;
        if (ext == ".failed")
            d.status = 2;
        // An exception from decode must be caught on the worker and counted as a failure, not end
        // the program.
        if (ext == ".throws")
            throw std::runtime_error ("decoder fault");
        return d;
    };
    std::vector<juce::String> applied;
    cb.apply = [&] (const juce::String& id, const MediaLibrary::RecomputedAnalysis& a)
    {
        EXPECT_TRUE (a.analysisComplete);
        // Returning false means that the result was not stored; this too counts as failed, and
        // onApplied is not called for it.
        return id != "refused";
    };
    cb.onApplied = [&] (const juce::String& id) { applied.push_back (id); };

    // The 0 leaves the number of jobs in flight to the coordinator, which takes 4 for 2 workers.
    MediaReanalysisCoordinator c (cb, 0, 2);
    EXPECT_EQ (c.workerCount(), 2);
    EXPECT_EQ (c.maxInFlight(), 4);
    ASSERT_TRUE (c.start (cancel));
    EXPECT_FALSE (c.start (cancel)); // one run at a time
    pumpUntilDone (c);
    const auto n = c.counters();
    EXPECT_TRUE (n.finished);
    EXPECT_FALSE (n.cancelled);
    EXPECT_EQ (n.total, 6);
    EXPECT_EQ (n.analyzed, 1);
    EXPECT_EQ (n.skippedMissing, 1);
    EXPECT_EQ (n.deferred, 1);
    // The ids "failed", "refused" and "throws". With one each analyzed, missing and deferred, that
    // makes up the 6.
    EXPECT_EQ (n.failed, 3);
    EXPECT_EQ (applied, std::vector<juce::String> { "ok" });
    EXPECT_EQ (c.progress(), 1.0);
    // All but the missing file reach decode, including the one that throws.
    EXPECT_EQ (c.stats().decodes, 5);
}

TEST_F (MediaReanalysisCoordinatorTest, EmptyLibraryFinishesAtOnce)
{
    // No callbacks are set at all; with nothing to do, the run is finished before start() returns,
    // without a pump().
    MediaReanalysisCoordinator c ({}, 0, 1);
    ASSERT_TRUE (c.start (cancel));
    EXPECT_FALSE (c.isRunning());
    EXPECT_EQ (c.counters().total, 0);
    EXPECT_TRUE (c.counters().finished);
    EXPECT_EQ (c.progress(), 1.0);
}

TEST_F (MediaReanalysisCoordinatorTest, CancelDropsQueuedJobsAndAppliesRunningOnes)
{
    std::atomic<bool> entered { false }, release { false };
    MediaReanalysisCoordinator::Callbacks cb;
    cb.listAssets = [&] { return ids (109); };
    cb.resolveFile = [&] (const juce::String&) { return file; };
    cb.decode = [&] (const juce::File&)
    {
        entered = true;
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return analysed();
    };
    int appliedCount = 0;
    cb.apply = [&] (const juce::String&, const MediaLibrary::RecomputedAnalysis&) { ++appliedCount; return true; };

    // At most 9 jobs in flight and a single worker, so one job runs while 8 wait.
    MediaReanalysisCoordinator c (cb, 9, 1);
    ASSERT_TRUE (c.start (cancel));
    // The worker must have taken its job before the cancel, or all 9 would still be queued and the
    // count of dropped jobs would differ.
    ASSERT_TRUE (test::pollUntil ([&] { return entered.load(); }));
    EXPECT_EQ (c.stats().feeds, 9); // 1 running, 8 queued, 100 pending
    // Setting the flag does nothing by itself here; the next pump() notices it and drops the
    // queue.
    cancel->store (true);
    c.pump();
    EXPECT_EQ (c.stats().droppedOnCancel, 8);
    EXPECT_TRUE (c.isRunning()); // the running job is still awaited
    release = true;
    pumpUntilDone (c);
    EXPECT_FALSE (c.isRunning());
    EXPECT_TRUE (c.counters().cancelled);
    // The job that was already decoding is still applied, and feeds stays at 9 because none of the
    // 100 pending assets is sent out after the cancel.
    EXPECT_EQ (c.counters().analyzed, 1);
    EXPECT_EQ (appliedCount, 1);
    EXPECT_EQ (c.stats().feeds, 9);
    EXPECT_LT (c.progress(), 1.01);
}

TEST_F (MediaReanalysisCoordinatorTest, ResultOfAnEarlierRunIsDropped)
{
    std::atomic<bool> staleEntered { false }, releaseStale { false }, holdCurrent { false }, releaseCurrent { false };
    MediaReanalysisCoordinator::Callbacks cb;
    cb.listAssets = [&] { return ids (1); };
    cb.resolveFile = [&] (const juce::String&) { return file; };
    cb.decode = [&] (const juce::File& f)
    {
        if (f.getFileName() == "old.wav")
        {
            staleEntered = true;
            while (! releaseStale.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        else if (holdCurrent.load())
        {
            while (! releaseCurrent.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return analysed();
    };
    std::vector<juce::String> applied;
    cb.apply = [&] (const juce::String& id, const MediaLibrary::RecomputedAnalysis&) { applied.push_back (id); return true; };

    // Two workers are needed: later one is held by the stale job while the other holds the current
    // one.
    MediaReanalysisCoordinator c (cb, 0, 2);
    ASSERT_TRUE (c.start (cancel));
    pumpUntilDone (c);
    ASSERT_EQ (applied.size(), 1u);

    // A job of the finished run is still decoding when the next run starts.
    const auto old = temp.file ("old.wav");
    old.replaceWithText ("x");
    // Put in by hand with the generation of the finished run, which no longer matches once the
    // next start() begins a new one.
    c.enqueueJob ({ "stale", old, c.generation() });
    ASSERT_TRUE (test::pollUntil ([&] { return staleEntered.load(); }));
    // Set before the start, so the new run's own job cannot finish and be mistaken for the stale
    // result.
    holdCurrent = true;
    ASSERT_TRUE (c.start (cancel));
    releaseStale = true;
    ASSERT_TRUE (c.waitForResults (30000)); // only the stale result can be there
    c.pump();
    EXPECT_EQ (c.stats().staleDropped, 1);
    releaseCurrent = true;
    pumpUntilDone (c);
    EXPECT_EQ (c.counters().analyzed, 1);
    // One "asset0" from each run, and no "stale".
    EXPECT_EQ (applied, (std::vector<juce::String> { "asset0", "asset0" }));
}

// A turn's work is bounded by its budget, not by the backlog: with the
// budget spent a turn applies one waiting result and dispatches one job; a
// generous budget fills every free slot in one turn.
TEST_F (MediaReanalysisCoordinatorTest, TurnTakesAsMuchWorkAsItsBudgetAllows)
{
    struct Case
    {
        int64_t budgetMicros;
        int dispatchedByFirstTurn;
    };
    // A budget of 0 is spent at once, yet a turn still makes progress by one job. Ten seconds is
    // more than a turn needs, so the limit of 4 in flight decides.
    for (const auto& k : { Case { 0, 1 }, Case { 10'000'000, 4 } })
    {
        SCOPED_TRACE (k.budgetMicros);
        std::atomic<bool> gateOpen { false };
        int appliedThisTurn = 0, resolvedThisTurn = 0, mostAppliedInATurn = 0, mostResolvedInATurn = 0;
        MediaReanalysisCoordinator::Callbacks cb;
        cb.listAssets = [&] { return ids (12); };
        cb.resolveFile = [&] (const juce::String&) { ++resolvedThisTurn; return file; };
        cb.decode = [&] (const juce::File&)
        {
            test::pollUntil ([&] { return gateOpen.load(); });
            return analysed();
        };
        cb.apply = [&] (const juce::String&, const MediaLibrary::RecomputedAnalysis&) { ++appliedThisTurn; return true; };
        MediaReanalysisCoordinator::Budgets budgets;
        budgets.pumpBudgetMicros = k.budgetMicros;
        MediaReanalysisCoordinator c (cb, 4, 2, budgets);

        ASSERT_TRUE (c.start (cancel));
        // start() takes the first turn itself, so jobs are already out before any pump().
        EXPECT_EQ (resolvedThisTurn, k.dispatchedByFirstTurn);
        const auto turn = [&]
        {
            appliedThisTurn = resolvedThisTurn = 0;
            c.pump();
            mostAppliedInATurn = std::max (mostAppliedInATurn, appliedThisTurn);
            mostResolvedInATurn = std::max (mostResolvedInATurn, resolvedThisTurn);
        };
        // The gate is closed, so nothing finishes meanwhile. With a budget of 0 this takes three
        // more turns to reach 4 jobs; with the large one the loop is not entered.
        while (c.stats().feeds < 4)
            turn();

        // Four results finish together and wait for the turns.
        gateOpen = true;
        ASSERT_TRUE (test::pollUntil ([&] { return c.stats().decodes == 4; }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (test::stateWaitMs);
        while (c.isRunning() && std::chrono::steady_clock::now() < deadline)
        {
            c.waitForResults (20);
            turn();
        }
        EXPECT_EQ (c.counters().analyzed, 12);
        if (k.budgetMicros == 0)
        {
            // Four results were waiting together, so a maximum of 1 shows that the budget ended
            // the turns and not a lack of work.
            EXPECT_EQ (mostAppliedInATurn, 1);
            EXPECT_EQ (mostResolvedInATurn, 1);
            EXPECT_GT (c.stats().drainBudgetHits, 0);
        }
        else
        {
            EXPECT_EQ (c.stats().drainBudgetHits + c.stats().feedBudgetHits, 0);
        }
    }
}
} // namespace
// A decode stuck in the read of its file (a share that no longer answers)
// holds the coordinator's stop only its bound, and when the read returns
// after the coordinator has gone, its worker touches nothing freed. Idle
// workers end at once.
TEST_F (MediaReanalysisCoordinatorTest, ADecodeStuckInAReadHoldsTheStopOnlyItsBound)
{
    {
        // Never started, so its three workers have nothing to finish and the stop succeeds within
        // the time given.
        MediaReanalysisCoordinator idle ({}, 0, 3);
        EXPECT_TRUE (idle.stopWithin (test::stateWaitMs));
    }

    test::StuckReads stuck;
    MediaReanalysisCoordinator::Callbacks cb;
    cb.listAssets = [&] { return ids (4); };
    cb.resolveFile = [&] (const juce::String&) { return file; };
    // Captures by value, since a worker may still be inside this callback after the coordinator
    // has gone; references to the test's objects would tie it to their lifetime.
    cb.decode = [hold = stuck.holdEveryFile(), decoded = analysed()] (const juce::File& f) {
        hold (f);
        return decoded;
    };
    auto c = std::make_unique<MediaReanalysisCoordinator> (cb, 0, 2);
    // Drops the test's own copy of the callbacks, so what they captured is kept alive only by the
    // coordinator and its workers.
    cb = {};
    ASSERT_TRUE (c->start (cancel));
    // Both workers must be inside a read before the stop is tried, otherwise one of them could end
    // normally.
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 2; }));

    // False reports that workers were still busy after 50 ms; the call returns all the same.
    EXPECT_FALSE (c->stopWithin (50));
    // Destroys the coordinator while both reads are still held, which is the case under test.
    c.reset();

    stuck.release();
    // Waits until the late workers have returned from their reads and let go of the hold, so that
    // they end before the test does.
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
}
} // namespace plinova
