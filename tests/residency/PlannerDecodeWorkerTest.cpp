/*
 * Drives a DecodeWorkerPool with one worker and checks the order, status and contents of the
 * completions it hands back. A rig wires the pool to a ramp decoder, a metadata fake and a stream
 * armer, and its callback appends completions to a vector under a mutex. Tests that depend on
 * queue order first hold the worker in a gated read, queue further jobs behind it, then open the
 * gate. They wait for a completion count before locking the rig's mutex, because the wait takes
 * that mutex too.
 */
#include "residency/PlannerFakes.h"

#include "residency/DecodeWorkerPool.h"
#include "residency/host/StreamArmerService.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// One decode worker at 48 kHz stereo with 3 s heads, whose completions are
// collected in order.
struct PoolRig
{
    // The callback captures this before the mutex and the vector are constructed, since both are
    // declared after the pool. That works because no worker runs and no job is queued until the
    // test asks for it.
    PoolRig (PlannerHooks hooks = {})
        : decoder (2),
          armer (decoder, 2, [] { return int64_t (144000); }),
          pool (config(), counters, decoder, armer, meta,
                [this] (Completion&& c)
                {
                    std::lock_guard lock (mutex);
                    completions.push_back (std::move (c));
                },
                std::move (hooks))
    {
    }

    ~PoolRig()
    {
        // The gate opens first, because a worker held in a read could not finish while it is
        // closed. The explicit shutdown is needed because the generation, mutex, completions and
        // gate are destroyed before the pool, and shutdown still delivers cancelled jobs through
        // them.
        gate.open();
        pool.shutdown();
    }

    // Starts the worker on a job of media 1 (frames long) and holds it in
    // its first read until the gate opens.
    void occupyWorker (uint8_t type, uint8_t priority, int64_t frames)
    {
        // Closed before the worker starts, so the first read cannot slip through.
        gate.close();
        decoder.addMedia (1, { frames, false, false, &gate });
        pool.startWorkers();
        pool.enqueue (job (1, type, priority, frames, 1));
        // One waiting reader proves that the job has left the queue, so whatever is enqueued next
        // has to queue behind it. A failed assertion here only leaves this helper, not the calling
        // test.
        ASSERT_TRUE (pollUntil ([&] { return gate.waiting() == 1; }));
    }

    static PlannerConfig config()
    {
        PlannerConfig c;
        c.decodeWorkers = 1;
        // A tenth of a second at 48 kHz, so a job of 4800 frames fits in one chunk and one of
        // 480000 needs a hundred.
        c.decodeChunkFrames = 4800;
        return c;
    }

    DecodeJob job (uint64_t media, uint8_t type, uint8_t priority, int64_t frames, int32_t index = 0)
    {
        DecodeJob j;
        j.type = type;
        j.priority = priority;
        j.index = index;
        j.cueId = media;
        j.mediaRef = media;
        j.lengthFrames = frames;
        // A pointer, not a value: storing a new number in generation makes jobs stale that are
        // already queued. All jobs of a rig share this one counter.
        j.slotGeneration = &generation;
        return j;
    }

    void addMedia (uint64_t media, int64_t frames) { decoder.addMedia (media, { frames, false, false, nullptr }); }

    size_t count()
    {
        std::lock_guard lock (mutex);
        return completions.size();
    }

    // Returns as soon as at least n have arrived, so it does not rule out later ones.
    bool waitCount (size_t n) { return pollUntil ([&] { return count() >= n; }); }

    ResidentBytes counters;
    RampDecoder decoder;
    FakeMeta meta;
    host::StreamArmerService armer;
    DecodeWorkerPool pool;
    std::atomic<int32_t> generation { 0 };
    std::mutex mutex;
    std::vector<Completion> completions;
    Gate gate;
};

TEST (PlannerDecodeWorkerTest, BackgroundJobGivesWayAndResumesWhereItStopped)
{
    PoolRig rig;
    rig.addMedia (2, 48000);
    // Lower numbers are more urgent: this job runs at 3 and the one queued behind it at 0.
    rig.occupyWorker (DecodeJob::fullDecode, 3, 480000);
    rig.pool.enqueue (rig.job (2, DecodeJob::fullDecode, 0, 48000, 2));
    rig.gate.open();

    ASSERT_TRUE (rig.waitCount (2));
    // Declared after the rig, so it is released before the rig's destructor, whose shutdown may
    // need the mutex in the callback.
    std::lock_guard lock (rig.mutex);
    EXPECT_EQ (rig.completions[0].index, 2) << "the trigger's decode overtook";
    ASSERT_EQ (rig.completions[1].index, 1);
    const auto& region = *rig.completions[1].full;
    EXPECT_EQ (rig.completions[1].status, Completion::done);
    EXPECT_EQ (region.filledFrames, 480000);
    // Each sample holds its own frame number, so a gap or a repeated chunk at the point of
    // resumption would shift the values. The step of 101 does not divide the chunk length, so the
    // probes fall at changing offsets within the chunks.
    for (int64_t f = 0; f < region.filledFrames; f += 101)
        ASSERT_EQ (region.frame (f)[1], float (f)) << f;
    EXPECT_EQ (rig.decoder.opensOf (1, 480000), 1) << "resumed with the same session";
    EXPECT_EQ (rig.decoder.framesRead(), 480000 + 48000) << "nothing decoded twice";
}

TEST (PlannerDecodeWorkerTest, EqualPrioritiesRunInQueueOrder)
{
    PoolRig rig;
    for (uint64_t m = 2; m <= 4; ++m)
        rig.addMedia (m, 4800);
    rig.occupyWorker (DecodeJob::head, 0, 4800);
    for (int32_t i = 2; i <= 4; ++i)
        rig.pool.enqueue (rig.job (uint64_t (i), DecodeJob::head, 2, 4800, i));
    rig.gate.open();

    ASSERT_TRUE (rig.waitCount (4));
    std::lock_guard lock (rig.mutex);
    // The occupying job has index 1 and the queued ones 2 to 4, so position i must hold index i +
    // 1.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ (rig.completions[size_t (i)].index, i + 1);
}

TEST (PlannerDecodeWorkerTest, JobThatWentStaleInTheQueueComesBackCancelledUndecoded)
{
    PoolRig rig;
    rig.addMedia (2, 4800);
    rig.occupyWorker (DecodeJob::head, 0, 4800);
    rig.pool.enqueue (rig.job (2, DecodeJob::fullDecode, 2, 4800, 2));
    // Changed while job 2 is still queued and before the gate opens, otherwise the worker could
    // start it with a matching generation.
    rig.generation.store (1);
    rig.gate.open();

    ASSERT_TRUE (rig.waitCount (2));
    std::lock_guard lock (rig.mutex);
    EXPECT_EQ (rig.completions[1].status, Completion::cancelled);
    EXPECT_EQ (rig.completions[1].full, nullptr);
    EXPECT_EQ (rig.decoder.opensOf (2, 4800), 0);
    // Job 1's head stays counted because its completion still owns it: 4800 frames of 2 channels
    // at 4 bytes each make 38400 bytes.
    EXPECT_EQ (rig.counters.total(), int64_t (4800 * 8)) << "only the finished head is held";
}

TEST (PlannerDecodeWorkerTest, OutcomesOfSingleJobs)
{
    struct Case
    {
        const char* what;
        uint8_t type;
        // May be shorter than jobFrames: with 1000 against 5000 the region keeps its capacity of
        // 5000 and only 1000 frames are filled.
        int64_t sourceFrames;
        int64_t jobFrames;
        bool failOpen;
        bool refuseMemory;
        bool metaFails;
        uint8_t status;
        int64_t capacity; // of the region that comes back, 0 for none
        int64_t filled;
    };
    const Case cases[] = {
        { "head of a short cue", DecodeJob::head, 1000, 1000, false, false, false, Completion::done, 1000, 1000 },
        { "head of a long cue", DecodeJob::head, 480000, 480000, false, false, false, Completion::done, 144000, 144000 },
        { "source ends early", DecodeJob::fullDecode, 1000, 5000, false, false, false, Completion::done, 5000, 1000 },
        { "cannot open", DecodeJob::fullDecode, 1000, 1000, true, false, false, Completion::failed, 0, 0 },
        { "no memory", DecodeJob::fullDecode, 1000, 1000, false, true, false, Completion::noMemory, 0, 0 },
        { "metadata found", DecodeJob::metadata, 1000, 1000, false, false, false, Completion::done, 0, 0 },
        { "metadata missing", DecodeJob::metadata, 1000, 1000, false, false, true, Completion::failed, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlannerHooks hooks;
        const bool refuse = c.refuseMemory;
        // Returning false refuses the region's memory, which must end the job as noMemory.
        hooks.regionGate = [refuse] (uint8_t, int64_t) { return ! refuse; };
        // A fresh rig for each case, so completions[0] belongs to this case.
        PoolRig rig (hooks);
        rig.decoder.addMedia (1, { c.sourceFrames, c.failOpen, false, nullptr });
        rig.meta.failing.store (c.metaFails);
        rig.pool.startWorkers();
        rig.pool.enqueue (rig.job (1, c.type, 2, c.jobFrames));
        ASSERT_TRUE (rig.waitCount (1));

        std::lock_guard lock (rig.mutex);
        const auto& done = rig.completions[0];
        EXPECT_EQ (done.status, c.status);
        // Head jobs deliver in head and full decodes in full; when neither is set, the pointer is
        // null.
        const auto* region = done.head != nullptr ? done.head.get() : done.full.get();
        if (c.capacity == 0)
        {
            EXPECT_EQ (region, nullptr);
        }
        else
        {
            ASSERT_NE (region, nullptr);
            EXPECT_EQ (region->capacityFrames, c.capacity);
            EXPECT_EQ (region->filledFrames, c.filled);
        }
        if (c.type == DecodeJob::metadata && c.status == Completion::done)
        {
            // The size FakeMeta reports for every record it finds.
            EXPECT_EQ (done.metaBytes, 40);
        }
    }
}

TEST (PlannerDecodeWorkerTest, StreamJobDecodesItsHeadThenArms)
{
    PoolRig rig;
    rig.addMedia (1, 480000);
    rig.pool.startWorkers();
    auto j = rig.job (1, DecodeJob::streamArm, 0, 480000);
    // Asks for the head along with the stream, so one completion carries both.
    j.needHead = 1;
    rig.pool.enqueue (std::move (j));
    ASSERT_TRUE (rig.waitCount (1));

    std::lock_guard lock (rig.mutex);
    auto& done = rig.completions[0];
    EXPECT_EQ (done.status, Completion::done);
    ASSERT_NE (done.head, nullptr);
    EXPECT_EQ (done.head->filledFrames, 144000);
    ASSERT_NE (done.stream, 0u);
    // The test received the armed stream with the completion, so it hands it back to the armer.
    rig.armer.release (done.stream);
}

TEST (PlannerDecodeWorkerTest, ShutdownHandsQueuedJobsBackCancelled)
{
    PoolRig rig; // no worker started
    rig.addMedia (1, 4800);
    rig.pool.enqueue (rig.job (1, DecodeJob::head, 2, 4800, 1));
    rig.pool.enqueue (rig.job (1, DecodeJob::head, 2, 4800, 2));
    rig.pool.shutdown();
    // No wait is needed, as the cancelled completions have arrived when shutdown returns. The
    // rig's destructor calls shutdown a second time, so the pool must accept repeated calls.
    std::lock_guard lock (rig.mutex);
    ASSERT_EQ (rig.completions.size(), 2u);
    for (const auto& c : rig.completions)
        EXPECT_EQ (c.status, Completion::cancelled);
}
} // namespace
} // namespace plinova::test
