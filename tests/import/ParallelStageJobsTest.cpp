/*
 * Runs the parallel staging functions on real folders to check which jobs start, on which thread
 * they run and who ends up owning each copy. A job makes its copy on a worker or on the calling
 * thread, the run hands the records to emit in job order, and emit discards them. The folders
 * still in temp after a run then show whether a cancelled, rejected or failed job kept its copy.
 */
#include "common/TestSupport.h"
#include "import/pipeline/ParallelStageJobs.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace plinova
{
namespace
{
using namespace std::chrono_literals;

// Stage functions that make a real asset folder per job, so every copy that
// is neither emitted nor discarded shows up as a folder left behind.
struct StageFixture : ::testing::Test
{
    test::TempFolder temp;
    // makeCopy can run on several workers at once, so inserts into threadNames take this lock. The
    // tests read and clear the set without it, which works only while no run is active.
    std::mutex namesLock;
    std::set<juce::String> threadNames;

    MediaLibrary::StagedImport makeCopy (int job)
    {
        {
            std::lock_guard<std::mutex> lock (namesLock);
            // JUCE returns null for a thread it did not start itself, such as the one gtest runs
            // on, so those jobs are recorded as "caller".
            auto* thread = juce::Thread::getCurrentThread();
            threadNames.insert (thread != nullptr ? thread->getThreadName() : juce::String ("caller"));
        }
        MediaLibrary::StagedImport staged;
        staged.ok = true;
        staged.assetFolder = temp.file ("media_" + juce::String (job).paddedLeft ('0', 12));
        staged.assetFolder.createDirectory();
        staged.stagedFile = staged.assetFolder.getChildFile ("original.wav");
        staged.stagedFile.replaceWithText (juce::String (job));
        return staged;
    }

    int leftOver() const { return temp.path().getNumberOfChildFiles (juce::File::findDirectories); }

    // Emit that takes ownership and discards at once (the consumer's commit).
    EmitStagedFunction recordingEmit (std::vector<int>& order)
    {
        // The list is captured by reference and appended to without a lock, so it must outlive the
        // run and emit calls must never overlap.
        return [&order] (int j, MediaLibrary::StagedImport&& staged) {
            order.push_back (j);
            MediaLibrary::discardStagedImport (staged);
        };
    }
};

TEST_F (StageFixture, NothingRunsWithoutJobsOrFunctions)
{
    std::vector<int> order;
    const StageJobFunction stage = [this] (int j) { return makeCopy (j); };
    for (const auto& stats : { runParallelStageJobs (0, {}, {}, stage, recordingEmit (order), {}),
                               runParallelStageJobs (3, {}, {}, {}, recordingEmit (order), {}),
                               runParallelStageJobs (3, {}, {}, stage, {}, {}) })
    {
        EXPECT_EQ (stats.stageCalls, 0);
        EXPECT_EQ (stats.emitted, 0);
        EXPECT_EQ (stats.maxActive, 0);
    }
    EXPECT_TRUE (order.empty());
    EXPECT_EQ (leftOver(), 0);
}

TEST_F (StageFixture, WorkerCountResolution)
{
    // One physical core is left free and the rest is kept within 1 to 4: eight cores give 4, three
    // give 2, and a single core gives 0, raised to 1.
    const int auto4 = std::clamp (physicalCoreCount() - 1, 1, 4);
    struct Case
    {
        int jobs;
        ParallelStageOptions options;
        int expected;
    };
    // A serial run resolves to 0 workers. Zero or a negative count picks the automatic value, and
    // the job count caps the result, so 6 requested workers for 3 jobs become 3.
    const Case cases[] = {
        { 0, {}, 0 },
        { 10, { 0, 0, 0, true }, 0 },
        { 10, {}, auto4 },
        { 1, {}, 1 },
        { 10, { 6, 0, 0, false }, 6 },
        { 3, { 6, 0, 0, false }, 3 },
        { 10, { -2, 0, 0, false }, auto4 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (resolveStageWorkerCount (c.jobs, c.options), c.expected) << c.jobs << " " << c.options.workerCount;
}

TEST_F (StageFixture, SerialRunsStayOnTheCallingThread)
{
    for (const auto& options : { ParallelStageOptions { 0, 0, 0, true }, ParallelStageOptions { 1, 0, 0, false } })
    {
        std::vector<int> order;
        threadNames.clear();
        const auto stats = runParallelStageJobs (5, {}, options, [this] (int j) { return makeCopy (j); }, recordingEmit (order), {});
        EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4 }));
        EXPECT_EQ (stats.maxActive, 1);
        EXPECT_EQ (stats.emitted, 5);
        for (const auto& name : threadNames)
            EXPECT_FALSE (name.startsWith ("Plinova import stage")) << name;
    }
    EXPECT_EQ (leftOver(), 0);
}

TEST_F (StageFixture, SlowFirstJobStillEmitsInOrderOnNamedWorkers)
{
    std::vector<int> order;
    std::vector<int> progress;
    const auto stats = runParallelStageJobs (
        9, {}, ParallelStageOptions { 4, 0, 0, false },
        [this] (int j) {
            // Holding back job 0 lets the other workers finish later jobs first. Their records
            // must wait for it, which gives the order check its point and raises orderedHeld.
            if (j == 0)
                std::this_thread::sleep_for (150ms);
            return makeCopy (j);
        },
        recordingEmit (order), [&] (int emitted, int total) {
            EXPECT_EQ (total, 9);
            progress.push_back (emitted);
        });
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (progress, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ (stats.emitted, 9);
    EXPECT_EQ (stats.stageCalls, 9);
    EXPECT_GE (stats.orderedHeld, 1);
    // Limits: Q = T = 4 waiting, F = 2T = 8 waiting or running, H = 2T = 8 held.
    EXPECT_LE (stats.maxQueued, 4);
    EXPECT_LE (stats.maxOutstanding, 8 + 8);
    EXPECT_LE (stats.maxCompletedHeld, 8);
    EXPECT_LE (stats.maxActive, 4);
    EXPECT_GE (stats.maxOrderedHoldMs, 0.0);
    for (const auto& name : threadNames)
        EXPECT_TRUE (name.startsWith ("Plinova import stage ")) << name;
    EXPECT_EQ (leftOver(), 0);
}

TEST_F (StageFixture, EmitThrowingOnJobThreeStopsAndSweeps)
{
    std::vector<int> order;
    const auto stats = runParallelStageJobs (
        12, {}, ParallelStageOptions { 4, 0, 0, false }, [this] (int j) { return makeCopy (j); },
        [&] (int j, MediaLibrary::StagedImport&& staged) {
            // The throw comes before anything takes the record, so job 3's copy still belongs to
            // the run, which has to delete it along with later copies already made.
            if (j == 3)
                throw std::runtime_error ("push failed");
            order.push_back (j);
            MediaLibrary::discardStagedImport (staged);
        },
        {});
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_TRUE (stats.callbackFailed);
    // Only calls that returned count as emitted. How many later jobs had finished depends on
    // timing, so discarded has just a lower bound, met by job 3 itself.
    EXPECT_EQ (stats.emitted, 3);
    EXPECT_GE (stats.discarded, 1);
    EXPECT_EQ (leftOver(), 0);
}

TEST_F (StageFixture, ThrowingStageYieldsAFailedRecordInItsPlace)
{
    std::vector<int> order;
    std::vector<bool> ok;
    runParallelStageJobs (
        6, {}, ParallelStageOptions { 3, 0, 0, false },
        [this] (int j) -> MediaLibrary::StagedImport {
            // Job 2 throws before it makes a folder. The run must go on without a gap: emit still
            // gets a record for index 2, with ok false.
            if (j == 2)
                throw std::runtime_error ("decoder blew up");
            return makeCopy (j);
        },
        [&] (int j, MediaLibrary::StagedImport&& staged) {
            order.push_back (j);
            ok.push_back (staged.ok);
            MediaLibrary::discardStagedImport (staged);
        },
        {});
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (ok, (std::vector<bool> { true, true, false, true, true, true }));
}

TEST_F (StageFixture, CancelWhileJobsRunLeavesNoCopy)
{
    for (const bool serial : { false, true })
    {
        auto token = CancelToken::makeNew();
        std::vector<int> order;
        const auto stats = runParallelStageJobs (
            40, token, ParallelStageOptions { 4, 0, 0, serial },
            [this] (int j) {
                // The pause keeps the staging from getting through all 40 jobs before emit reaches
                // job 4 and cancels.
                std::this_thread::sleep_for (5ms);
                return makeCopy (j);
            },
            [&] (int j, MediaLibrary::StagedImport&& staged) {
                order.push_back (j);
                // Cancelling inside emit does not take this record back: it is already handed over
                // and is discarded here, while copies staged ahead of it are left to the run.
                if (j == 4)
                    token.cancel();
                MediaLibrary::discardStagedImport (staged);
            },
            {});
        EXPECT_TRUE (stats.cancelled) << serial;
        EXPECT_EQ (order.back(), 4) << serial; // nothing emitted after the cancel was seen
        EXPECT_LT (stats.stageCalls, 40) << serial;
        EXPECT_EQ (leftOver(), 0) << serial;
    }
}

TEST_F (StageFixture, CompactFillCases)
{
    struct Case
    {
        const char* name;
        int jobs, target;
        std::set<int> rejectedJobs;
        int accepted, attempted, rejected, remaining;
        std::vector<int> emitted;
    };
    // In the second case jobs 0 to 3 yield two accepted records, so jobs 4 and 5 are needed to
    // reach 4: 6 attempted, 2 rejected, 10 - 6 = 4 remaining. In the last case the jobs run out
    // after 3 attempts with 2 accepted.
    const Case cases[] = {
        { "all accepted", 10, 4, {}, 4, 4, 0, 6, { 0, 1, 2, 3 } },
        { "jobs 1 and 2 rejected", 10, 4, { 1, 2 }, 4, 6, 2, 4, { 0, 3, 4, 5 } },
        { "target 0", 10, 0, {}, 0, 0, 0, 10, {} },
        { "not enough accepted", 3, 4, { 0 }, 2, 3, 1, 0, { 1, 2 } },
    };
    for (const auto& c : cases)
    {
        std::vector<int> emitted;
        std::vector<std::tuple<int, int, int>> progress;
        const auto stats = runParallelCompactFillStageJobs (
            c.jobs, c.target, {}, ParallelStageOptions { 4, 0, 0, false }, [this] (int j) { return makeCopy (j); },
            [&] (int j, const MediaLibrary::StagedImport&) { return c.rejectedJobs.count (j) == 0; },
            [&] (int j, MediaLibrary::StagedImport&& staged) {
                emitted.push_back (j);
                MediaLibrary::discardStagedImport (staged);
            },
            [&] (int a, int t, int n) { progress.emplace_back (a, t, n); });
        EXPECT_EQ (stats.accepted, c.accepted) << c.name;
        EXPECT_EQ (stats.attempted, c.attempted) << c.name;
        EXPECT_EQ (stats.rejected, c.rejected) << c.name;
        EXPECT_EQ (stats.remaining, c.remaining) << c.name;
        EXPECT_EQ (emitted, c.emitted) << c.name;
        // No job may be staged ahead on a guess: even with four workers, the run may start only as
        // many jobs as the target still lacks.
        EXPECT_EQ (stats.stageCalls, c.attempted) << c.name;
        if (! progress.empty())
        {
            EXPECT_EQ (std::get<0> (progress.back()), c.accepted) << c.name;
        }
        // The accept check sees the record only through a const reference, so the run must delete
        // each rejected copy; emit discards the accepted ones.
        EXPECT_EQ (leftOver(), 0) << c.name;
    }
}
} // namespace
} // namespace plinova
