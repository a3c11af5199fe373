/*
 * Runs queued decode jobs on worker threads and reports each outcome through the callback. A
 * worker takes the most urgent job, drops it if it went stale while waiting, and otherwise runs
 * its metadata, region or stream path. Region decoding goes chunk by chunk and can put a half-done
 * job back into the queue with its buffer, session and progress, for whichever worker takes it
 * next. The queue, its per-priority counts and the running flag are shared under mutex_, which is
 * not held while a worker decodes or calls back.
 */
#include "residency/DecodeWorkerPool.h"

#include "residency/PreloadPlanner.h"

#include <algorithm>

namespace plinova
{
DecodeWorkerPool::DecodeWorkerPool (const PlannerConfig& config, ResidentBytes& counters, IDecoderService& decoder,
                                    IStreamArmer& armer, IMetaSource& meta, CompletionCallback callback,
                                    PlannerHooks hooks)
    : config_ (config),
      sampleRate_ (config.sampleRate),
      counters_ (counters),
      decoder_ (decoder),
      armer_ (armer),
      meta_ (meta),
      callback_ (std::move (callback)),
      hooks_ (std::move (hooks))
{
}

DecodeWorkerPool::~DecodeWorkerPool()
{
    // After an explicit shutdown this finds no workers and only cancels what was queued since.
    shutdown();
}

int64_t DecodeWorkerPool::headFrames() const noexcept
{
    // Follows the current rate on each call and drops any fraction: 2 s at 48000 Hz give 96000
    // frames.
    return static_cast<int64_t> (sampleRate_.load() * config_.headSeconds);
}

void DecodeWorkerPool::startWorkers()
{
    {
        std::lock_guard lock (mutex_);
        // Set before the first thread starts, since a worker that finds it false returns at once.
        running_ = true;
    }
    for (int i = 0; i < config_.decodeWorkers; ++i)
        workers_.push_back (makePlannerThread (hooks_.threadFactory, [this] { workerLoop(); }));
}

void DecodeWorkerPool::enqueue (DecodeJob job)
{
    {
        std::lock_guard lock (mutex_);
        job.sequence = nextSequence_++;
        // Kept in step with queue_ under the same lock, so moreUrgentWaiting can answer between
        // chunks without walking the queue.
        ++queuedByPriority_[job.priority];
        queue_.push_back (std::move (job));
    }
    wake_.notify_one();
}

void DecodeWorkerPool::shutdown()
{
    {
        std::lock_guard lock (mutex_);
        // Changed under the lock so that a worker about to wait cannot miss the wake-up. Workers
        // look at it only between jobs, so the joins below wait for a running job to end or give
        // way.
        running_ = false;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            worker.join();
    workers_.clear();

    // Drained only after the joins: a worker whose job gave way during shutdown puts it back into
    // the queue, and that job must still be reported as cancelled.
    std::lock_guard lock (mutex_);
    for (auto& job : queue_)
    {
        job.region.reset();
        job.session.reset();
        // Called with mutex_ held, unlike the workers' calls, so the callback must not enqueue
        // from here.
        callback_ (identityOf (job, Completion::cancelled));
    }
    queue_.clear();
    std::fill (std::begin (queuedByPriority_), std::end (queuedByPriority_), 0);
}

void DecodeWorkerPool::workerLoop()
{
    for (;;)
    {
        DecodeJob job;
        {
            std::unique_lock lock (mutex_);
            wake_.wait (lock, [this] { return ! running_ || ! queue_.empty(); });
            if (! running_)
                return;

            // The wait ended with running_ set, so the queue has at least one job. Lowest priority
            // number wins, then lowest sequence: of (2, seq 5), (1, seq 9) and (1, seq 7) the last
            // is taken.
            auto best = queue_.begin();
            for (auto it = std::next (queue_.begin()); it != queue_.end(); ++it)
                if (it->priority < best->priority || (it->priority == best->priority && it->sequence < best->sequence))
                    best = it;
            job = std::move (*best);
            queue_.erase (best);
            --queuedByPriority_[job.priority];
        }

        if (job.isStale())
        {
            job.region.reset();
            job.session.reset();
            deliver (job, Completion::cancelled);
            continue;
        }

        bool gaveWay = false;
        run (job, gaveWay);
        if (gaveWay)
        {
            {
                std::lock_guard lock (mutex_);
                // The job keeps its old sequence, so it comes before later jobs of its own
                // priority when it is picked again.
                ++queuedByPriority_[job.priority];
                queue_.push_back (std::move (job));
            }
            wake_.notify_one();
        }
    }
}

// Either the callback is called once, here or in a helper, or gaveWay is set and the job stays
// intact for the queue.
void DecodeWorkerPool::run (DecodeJob& job, bool& gaveWay)
{
    switch (job.type)
    {
        case DecodeJob::metadata:
        {
            const auto record = meta_.lookup (job.cueId);
            auto completion = identityOf (job, record.found != 0 ? Completion::done : Completion::failed);
            if (record.found != 0)
                completion.metaBytes = record.bytes;
            callback_ (std::move (completion));
            return;
        }
        case DecodeJob::head:
        case DecodeJob::fullDecode:
        {
            const bool head = job.type == DecodeJob::head;
            const auto result = decodeRegion (job, head);
            // For RunResult::reported the helper has already called back, so nothing more may be
            // sent.
            if (result == RunResult::gaveWay)
                gaveWay = true;
            else if (result == RunResult::finished)
            {
                auto completion = identityOf (job, Completion::done);
                (head ? completion.head : completion.full) = std::move (job.region);
                callback_ (std::move (completion));
            }
            return;
        }
        case DecodeJob::streamArm:
            runStream (job, gaveWay);
            return;
        default:
            failJob (job, Completion::failed);
            return;
    }
}

// Region, session and progressFrames live in the job, so a job that gave way skips allocation and
// opening next time and reads on from the frame it had reached.
DecodeWorkerPool::RunResult DecodeWorkerPool::decodeRegion (DecodeJob& job, bool head)
{
    int64_t wanted = job.lengthFrames;
    if (head)
        wanted = std::min (wanted, headFrames());

    if (job.region == nullptr)
    {
        job.region = PreloadPlanner::allocateRegion (wanted, config_.channels,
                                                     head ? AudioRegion::headKind : AudioRegion::fullKind, counters_,
                                                     hooks_.regionGate);
        if (job.region == nullptr)
        {
            failJob (job, Completion::noMemory);
            return RunResult::reported;
        }
        job.region->sampleRate = sampleRate_.load();
        job.progressFrames = 0;
    }

    if (job.session == nullptr)
    {
        job.session = decoder_.openRegion (job.mediaRef, job.startFrame, wanted);
        if (job.session == nullptr)
        {
            failJob (job, Completion::failed);
            return RunResult::reported;
        }
    }

    while (job.progressFrames < wanted)
    {
        // Checked before each chunk, so a slot that moved on costs at most the chunk being read.
        if (job.isStale())
        {
            failJob (job, Completion::cancelled);
            return RunResult::reported;
        }
        if (moreUrgentWaiting (job.priority))
            return RunResult::gaveWay;

        const auto n = std::min<int64_t> (wanted - job.progressFrames, config_.decodeChunkFrames);
        const auto got = job.session->read (job.region->frame (job.progressFrames), n);
        if (got < 0)
        {
            failJob (job, Completion::failed);
            return RunResult::reported;
        }
        // The source ended early. This still counts as finished, and filledFrames has grown only
        // by the frames really read: with 96000 wanted and 90000 available it grows by 90000.
        if (got == 0)
            break;
        job.progressFrames += got;
        job.region->filledFrames += got;
    }

    job.session.reset();
    return RunResult::finished;
}

// A needed head is decoded first, and only that part can give way; the stream is armed once the
// head is complete.
void DecodeWorkerPool::runStream (DecodeJob& job, bool& gaveWay)
{
    if (job.needHead != 0)
    {
        const auto result = decodeRegion (job, true);
        if (result == RunResult::gaveWay)
        {
            gaveWay = true;
            return;
        }
        if (result == RunResult::reported)
            return;
    }

    // The slot may have changed during the last head chunk; checking again keeps a stream from
    // being armed for it.
    if (job.isStale())
    {
        job.region.reset();
        deliver (job, Completion::cancelled);
        return;
    }

    uint64_t handle = 0;
    bool armedAsLoop = false;
    if (job.loop != 0)
    {
        LoopRegion loop;
        loop.loopStart = job.startFrame;
        loop.loopLength = job.lengthFrames;
        // The head stops at the loop's end when the loop is shorter: start 48000, length 30000 and
        // a 96000-frame head give 78000, not 144000.
        loop.headEnd = loop.loopStart + std::min (loop.loopLength, headFrames());
        loop.enabled = 1;
        if (loop.loopLength > 0 && loop.loopStart >= 0 && loop.headEnd >= loop.loopStart
            && loop.headEnd <= loop.loopStart + loop.loopLength)
        {
            handle = armer_.armLoop (job.mediaRef, loop);
            armedAsLoop = true;
        }
    }
    // Reached for plain cues and for loops whose region failed the check above. A loop the armer
    // refused with handle 0 is not tried again as a plain stream.
    if (! armedAsLoop)
        handle = armer_.arm (job.mediaRef, job.startFrame, job.lengthFrames);

    auto completion = identityOf (job, handle != 0 ? Completion::done : Completion::failed);
    // A decoded head goes along even when arming failed.
    completion.head = std::move (job.region);
    completion.stream = handle;
    callback_ (std::move (completion));
}

bool DecodeWorkerPool::moreUrgentWaiting (uint8_t priority)
{
    std::lock_guard lock (mutex_);
    // Looks only at strictly lower numbers: a job of priority 2 yields to 0 and 1 but not to
    // another 2, and priority 0 does not yield at all.
    for (int p = 0; p < priority; ++p)
        if (queuedByPriority_[p] > 0)
            return true;
    return false;
}

void DecodeWorkerPool::failJob (DecodeJob& job, uint8_t status)
{
    job.region.reset();
    job.session.reset();
    deliver (job, status);
}

void DecodeWorkerPool::deliver (DecodeJob& job, uint8_t status)
{
    callback_ (identityOf (job, status));
}

Completion DecodeWorkerPool::identityOf (const DecodeJob& job, uint8_t status)
{
    Completion c;
    c.type = job.type;
    c.status = status;
    c.priority = job.priority;
    c.index = job.index;
    c.generation = job.generation;
    c.version = job.version;
    c.epoch = job.epoch;
    return c;
}
} // namespace plinova
