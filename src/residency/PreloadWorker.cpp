#include "residency/PreloadWorker.h"

#include "engine/ProgramAudioFormats.h"
#include "residency/HotStartHead.h"
#include "residency/SampleCache.h"

#include <algorithm>
#include <iterator>

namespace plinova
{
// One decode, run on a pool thread; the pool deletes it when it ends.
class PreloadWorker::Job : public juce::ThreadPoolJob
{
public:
    Job (PreloadWorker& owner, int cartId, juce::File file, double rate, int64_t generation, int32_t kind,
         int maxHeadFrames, double thresholdSeconds, int trimStartMs, int trimEndMs, bool carried)
        : juce::ThreadPoolJob (kind == preloadJobHead ? "Plinova preload (head)" : "Plinova preload"),
          owner_ (owner),
          cartId_ (cartId),
          file_ (std::move (file)),
          rate_ (rate),
          generation_ (generation),
          kind_ (kind),
          maxHeadFrames_ (maxHeadFrames),
          thresholdSeconds_ (thresholdSeconds),
          trimStartMs_ (trimStartMs),
          trimEndMs_ (trimEndMs),
          carried_ (carried)
    {
    }

    bool isCarried() const noexcept { return carried_; }

    JobStatus runJob() override
    {
        Result result;
        result.cartId = cartId_;
        result.file = file_;
        result.generation = generation_;
        result.kind = kind_;
        result.trimStartMs = trimStartMs_;
        result.trimEndMs = trimEndMs_;
        result.carried = carried_;

        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);

        if (! shouldExit())
        {
            if (kind_ == preloadJobHead)
            {
                // A head needs the cue's first seconds only: it never waits
                // for a walk of the whole file (nor makes one). A trim start
                // far into a FLAC file is read from the file's one walk,
                // waited for or taken up as far as the trim start: the
                // heads of every pad of the file decode its start once.
                bool skipped = false;
                result.buffer = decodeHeadBuffer (formats, file_, rate_, maxHeadFrames_, trimStartMs_, trimEndMs_,
                                                  thresholdSeconds_, &skipped, HeadLengthWalk::headOnly);
                result.skippedBelowThreshold = skipped;
                juce::Logger::writeToLog (juce::String ("[hotstart] head job ")
                                          + (result.buffer != nullptr ? "ok" : (skipped ? "skipped-below-threshold" : "fail"))
                                          + " cartId=" + juce::String (cartId_) + " maxHeadFrames="
                                          + juce::String (maxHeadFrames_) + " path=" + file_.getFileName());
            }
            else if (owner_.cache_ != nullptr && owner_.waitAtFullDecodeGate (*this))
            {
                if (! owner_.claimFullDecode (generation_, cartId_, file_))
                {
                    result.duplicate = true;
                    owner_.post (std::move (result));
                    return jobHasFinished;
                }
                auto refusal = HoldRefusal::none;
                // A job asked to stop (at shutdown) ends its decode between blocks.
                result.buffer = owner_.cache_->loadOrDecodeFull (file_, rate_, formats, &result.reason, &refusal,
                                                                 [this] { return shouldExit(); });
                result.tooLongToHold = result.buffer == nullptr && refusal != HoldRefusal::none;
                result.tooLongNow = result.tooLongToHold && refusal == HoldRefusal::notNow;
                // Released before the result is posted: a duplicate always
                // comes back before the result that serves it.
                owner_.releaseFullDecode (generation_, cartId_, file_);
                owner_.post (std::move (result));
                return jobHasFinished;
            }
        }

        owner_.post (std::move (result));
        return jobHasFinished;
    }

private:
    PreloadWorker& owner_;
    int32_t cartId_;
    juce::File file_;
    double rate_;
    int64_t generation_;
    int32_t kind_;
    int32_t maxHeadFrames_;
    double thresholdSeconds_;
    int32_t trimStartMs_;
    int32_t trimEndMs_;
    bool carried_;
};

namespace
{
// The queued jobs a Set switch drops: all but the carried decodes.
struct NotCarriedJobs final : juce::ThreadPool::JobSelector
{
    bool isJobSuitable (juce::ThreadPoolJob* job) override
    {
        const auto* decode = dynamic_cast<const PreloadWorker::Job*> (job);
        return decode == nullptr || ! decode->isCarried();
    }
};
} // namespace

void PreloadWorker::setFullDecodeGate (std::function<bool()> gate)
{
    const juce::ScopedLock sl (gateLock_);
    fullDecodeGate_ = std::move (gate);
}

bool PreloadWorker::waitAtFullDecodeGate (juce::ThreadPoolJob& job)
{
    for (;;)
    {
        {
            const juce::ScopedLock sl (gateLock_);
            if (! fullDecodeGate_ || fullDecodeGate_())
                return true;
        }
        if (job.shouldExit())
            return false;
        juce::Thread::sleep (2);
    }
}

bool PreloadWorker::claimFullDecode (int64_t generation, int32_t jobId, const juce::File& file)
{
    const juce::ScopedLock sl (runningLock_);
    for (const auto& running : runningFulls_)
        if (running.generation == generation && running.jobId == jobId && running.file == file)
            return false;
    runningFulls_.push_back ({ generation, jobId, file });
    return true;
}

void PreloadWorker::releaseFullDecode (int64_t generation, int32_t jobId, const juce::File& file)
{
    const juce::ScopedLock sl (runningLock_);
    const auto it = std::find_if (runningFulls_.begin(), runningFulls_.end(), [&] (const RunningFull& running) {
        return running.generation == generation && running.jobId == jobId && running.file == file;
    });
    if (it != runningFulls_.end())
        runningFulls_.erase (it);
}

int PreloadWorker::decodeThreadCountFor (int processors) noexcept
{
    return std::clamp (processors - 1, 1, kMaxDecodeThreads);
}

PreloadWorker::PreloadWorker (SampleCache* cache, int decodeThreads)
    : cache_ (cache),
      decodeThreads_ (decodeThreads > 0 ? std::min (decodeThreads, kMaxDecodeThreads)
                                        : decodeThreadCountFor (juce::SystemStats::getNumCpus())),
      decodePool_ (decodeThreads_, 0, juce::Thread::Priority::low),
      urgentPool_ (1, 0, juce::Thread::Priority::normal)
{
}

PreloadWorker::~PreloadWorker()
{
    // A running job posts into results_ when it ends, so both pools must have
    // ended every job before the members below go. A timed wait is not
    // enough: a long decode on a busy machine outlasts it and then writes
    // into a freed queue.
    decodePool_.removeAllJobs (true, 0); // both pools' jobs are asked to stop at once
    urgentPool_.removeAllJobs (true, 0);
    decodePool_.stopAndJoin();
    urgentPool_.stopAndJoin();
    cancelPendingUpdate();
    {
        const juce::ScopedLock sl (resultsLock_);
        results_.clear();
    }
    fullCallback_ = nullptr;
    headCallback_ = nullptr;
}

void PreloadWorker::setSampleRate (double rate)
{
    if (rate > 0.0)
        sampleRate_ = rate;
}

void PreloadWorker::addJob (juce::ThreadPool& pool, int cartId, const juce::File& file, int32_t kind,
                            int maxHeadFrames, double thresholdSeconds, int trimStartMs, int trimEndMs, bool carried)
{
    pool.addJob (new Job (*this, cartId, file, sampleRate_, generation_.load(), kind, maxHeadFrames, thresholdSeconds,
                          trimStartMs, trimEndMs, carried),
                 true);
}

void PreloadWorker::enqueueFull (int cartId, const juce::File& file)
{
    addJob (decodePool_, cartId, file, preloadJobFull, 0, 0.0, 0, -1);
}

void PreloadWorker::enqueueUrgentFull (int cartId, const juce::File& file)
{
    addJob (urgentPool_, cartId, file, preloadJobFull, 0, 0.0, 0, -1);
}

void PreloadWorker::enqueueCarriedFull (int jobId, const juce::File& file)
{
    addJob (urgentPool_, jobId, file, preloadJobFull, 0, 0.0, 0, -1, true);
}

void PreloadWorker::enqueueHead (int cartId,
                                 const juce::File& file,
                                 int maxHeadFrames,
                                 double thresholdSeconds,
                                 int trimStartMs,
                                 int trimEndMs)
{
    if (maxHeadFrames <= 0)
        return;

    juce::Logger::writeToLog ("[hotstart] head job queued cartId=" + juce::String (cartId) + " maxHeadFrames="
                              + juce::String (maxHeadFrames) + " thresholdSeconds=" + juce::String (thresholdSeconds, 1)
                              + " trimStartMs=" + juce::String (trimStartMs) + " path=" + file.getFileName());
    addJob (decodePool_, cartId, file, preloadJobHead, maxHeadFrames, thresholdSeconds, trimStartMs, trimEndMs);
}

void PreloadWorker::cancelAll()
{
    cancel (false);
}

void PreloadWorker::cancelAllButCarried()
{
    cancel (true);
}

bool PreloadWorker::stopJobsWithin (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    const auto left = [deadline] { return (int) juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes()); };
    cancel (false);
    decodePool_.removeAllJobs (true, 0); // both pools' running jobs are asked to stop at once
    urgentPool_.removeAllJobs (true, 0);
    const bool decodesEnded = decodePool_.removeAllJobs (true, left());
    return urgentPool_.removeAllJobs (true, left()) && decodesEnded;
}

void PreloadWorker::cancel (bool keepCarried)
{
    // The running jobs are asked to stop too (they post, stamped with the
    // old generation): a walk of a long file or a decode under one ends at
    // once rather than hold the pool for results nobody takes.
    NotCarriedJobs notCarried;
    decodePool_.removeAllJobs (true, 0);
    urgentPool_.removeAllJobs (true, 0, keepCarried ? &notCarried : nullptr);
    ++generation_;
    std::deque<Result> dropped; // freed outside the lock
    {
        const juce::ScopedLock sl (resultsLock_);
        if (keepCarried)
        {
            const auto kept = std::stable_partition (results_.begin(), results_.end(), [] (const Result& r) { return r.carried; });
            std::move (kept, results_.end(), std::back_inserter (dropped));
            results_.erase (kept, results_.end());
        }
        else
        {
            dropped.swap (results_);
        }
    }
    // A dropped decode can be a whole cue: unmapping it here would hold the
    // calling (message) thread, mid Set switch, for milliseconds.
    if (cache_ != nullptr)
    {
        std::vector<std::unique_ptr<SampleBuffer>> buffers;
        for (auto& result : dropped)
            if (result.buffer != nullptr)
                buffers.push_back (std::move (result.buffer));
        cache_->freeUnusedBuffers (std::move (buffers));
    }
}

int PreloadWorker::pendingJobs() const
{
    return decodePool_.getNumJobs() + urgentPool_.getNumJobs();
}

bool PreloadWorker::isIdle() const
{
    // A job posts its result before it leaves its pool.
    if (pendingJobs() != 0)
        return false;
    const juce::ScopedLock sl (resultsLock_);
    return results_.empty();
}

void PreloadWorker::post (Result&& result)
{
    {
        const juce::ScopedLock sl (resultsLock_);
        results_.push_back (std::move (result));
    }
    triggerAsyncUpdate();
}

void PreloadWorker::handleAsyncUpdate()
{
    std::deque<Result> batch;
    {
        const juce::ScopedLock sl (resultsLock_);
        batch.swap (results_);
    }

    // A buffer the receiver did not take (a stale generation, a pad that got
    // another file, a cue already resident) may be a long cue's whole
    // decode: it is freed on the cache's reaper thread, not here.
    std::vector<std::unique_ptr<SampleBuffer>> unused;
    for (auto& result : batch)
    {
        auto& callback = result.kind == preloadJobHead ? headCallback_ : fullCallback_;
        if (callback)
            callback (std::move (result));
        if (result.buffer != nullptr)
            unused.push_back (std::move (result.buffer));
    }
    if (cache_ != nullptr)
        cache_->freeUnusedBuffers (std::move (unused));
}
} // namespace plinova
