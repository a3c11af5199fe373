/*
 * Moves analysis work through two queues: enqueue fills pending_, the thread in run turns each job
 * into a result in completed_, and publishCompleted writes those results to the library on the
 * caller's thread. One lock guards both queues, the busy flag and the generation counter, and it
 * is released before producers, the registry or the library are called. Each stop raises the
 * generation, which is how results from jobs queued earlier are recognised and kept from becoming
 * READY. The registry is held by reference and must outlive the scheduler.
 */
#include "analysis/IngestAnalysisScheduler.h"

#include "analysis/ArtifactStore.h"
#include "analysis/IngestAnalysisLibrary.h"
#include "analysis/IngestAnalysisRegistry.h"
#include "platform/ThreadStopping.h"

namespace plinova
{
namespace
{
constexpr const char* kCanceledBeforeReady = "canceled before READY publication";
constexpr const char* kInputMismatch = "analysis input no longer matches scheduled media asset";
} // namespace

IngestAnalysisScheduler::IngestAnalysisScheduler (IngestAnalysisRegistry& registry)
    : juce::Thread ("Plinova ingest-analysis scheduler"), registry_ (registry)
{
}

IngestAnalysisScheduler::~IngestAnalysisScheduler()
{
    // The thread works on this object: one stop has not seen end is waited
    // for (an owner that must not wait names it and ends without this).
    if (! stop (3000))
        stopThreadWithoutKilling (*this, -1);
}

bool IngestAnalysisScheduler::enqueue (const juce::String& mediaAssetId, const juce::String& mediaPath,
                                       const juce::String& producerId)
{
    if (mediaAssetId.isEmpty() || producerId.isEmpty())
        return false;
    // Checked before lock_ is taken, so the registry's lock and this one are not nested.
    if (registry_.findProducer (producerId) == nullptr)
        return false;
    {
        const juce::ScopedLock sl (lock_);
        IngestAnalysisJob job;
        job.mediaAssetId = mediaAssetId;
        job.mediaPath = mediaPath;
        job.producerId = producerId;
        // Stamped under the lock that stop holds to raise the counter, so a job falls clearly
        // before or after a stop.
        job.generation = generation_;
        // Records size and modification time now, at queueing; publishCompleted later hands them
        // to the library to tell whether the file is still the same.
        job.captureInputIdentity();
        pending_.push_back (std::move (job));
    }
    // The job is already queued here, so a newly started thread finds it on its first pass.
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);
    wakeEvent_.signal();
    return true;
}

// Takes the oldest job without setting busy_, so isIdle does not count a job taken this way.
bool IngestAnalysisScheduler::tryPopPending (IngestAnalysisJob& job)
{
    const juce::ScopedLock sl (lock_);
    if (pending_.empty())
        return false;
    job = std::move (pending_.front());
    pending_.pop_front();
    return true;
}

void IngestAnalysisScheduler::pushCompleted (IngestAnalysisResult result)
{
    const juce::ScopedLock sl (lock_);
    completed_.push_back (std::move (result));
}

void IngestAnalysisScheduler::setBusy (bool busy)
{
    const juce::ScopedLock sl (lock_);
    busy_ = busy;
}

bool IngestAnalysisScheduler::isIdle() const
{
    const juce::ScopedLock sl (lock_);
    // Results waiting in completed_ do not count as work. As run stores a result before it clears
    // busy_, a caller that sees idle after a job can publish its result at once.
    return pending_.empty() && ! busy_;
}

void IngestAnalysisScheduler::run()
{
    // Linux keeps at most 15 characters of a thread's name and refuses longer
    // ones outright; this prefix is what ps, top and debuggers show.
    juce::Thread::setCurrentThreadName (getThreadName().substring (0, 15));
    while (! threadShouldExit())
    {
        IngestAnalysisJob job;
        {
            // Taking the job and marking busy under one lock keeps isIdle
            // from seeing neither.
            const juce::ScopedLock sl (lock_);
            if (! pending_.empty())
            {
                job = std::move (pending_.front());
                pending_.pop_front();
                busy_ = true;
            }
            else
            {
                job.producerId.clear();
            }
        }
        if (job.producerId.isEmpty())
        {
            // The timeout bounds the sleep, so the exit flag and the queue are looked at again
            // after at most 50 ms even without a signal.
            wakeEvent_.wait (50);
            continue;
        }

        if (auto producer = registry_.findProducer (job.producerId))
        {
            // Kept with the result, so publication uses the id, version and class of the producer
            // that ran and needs no second lookup.
            const auto descriptor = producer->descriptor();
            // The predicate reads the thread's exit flag, which is how stop reaches a job that is
            // already running.
            auto output = producer->analyse (job, [this] { return threadShouldExit(); });
            // Only a Ready output is turned into a canceled one; a Failed or Canceled output keeps
            // its own error text. The staging directory has to be discarded first, because the
            // assignment below overwrites the paths needed to find it.
            if (threadShouldExit() && output.status == IngestAnalysisStatus::Ready)
            {
                output.discardStagedArtifact();
                output = makeCanceledOutput (kCanceledBeforeReady);
            }
            IngestAnalysisResult result;
            result.mediaAssetId = job.mediaAssetId;
            result.mediaPath = job.mediaPath;
            result.descriptor = descriptor;
            result.output = std::move (output);
            result.generation = job.generation;
            result.inputBytes = job.inputBytes;
            result.inputModifiedMs = job.inputModifiedMs;
            pushCompleted (std::move (result));
        }
        // Must follow pushCompleted: the other way round, isIdle could answer true before the
        // result is there to publish.
        setBusy (false);
    }
    const juce::ScopedLock sl (lock_);
    pending_.clear();
    busy_ = false;
}

int IngestAnalysisScheduler::publishCompleted (IngestAnalysisLibrary& library)
{
    std::deque<IngestAnalysisResult> taken;
    {
        const juce::ScopedLock sl (lock_);
        // Taking the whole queue in one swap lets file and library work go on without the lock, so
        // the thread can keep adding results meanwhile. Those wait for the next call.
        taken.swap (completed_);
    }
    int readyRows = 0;
    for (auto& result : taken)
    {
        const auto& d = result.descriptor;
        const auto outputClass = (int32_t) d.outputClass;
        auto& output = result.output;
        if (output.status == IngestAnalysisStatus::Ready)
        {
            int64_t generation = 0;
            {
                // Read again for each result, so a stop made while this loop runs still counts for
                // the results after it.
                const juce::ScopedLock sl (lock_);
                generation = generation_;
            }
            // A job queued at generation 0 is canceled here once a stop has raised the counter to
            // 1, even if its analysis finished before that stop. A job queued afterwards carries 1
            // and passes.
            if (result.generation < generation)
            {
                output.discardStagedArtifact();
                library.publishAnalysisCanceled (result.mediaAssetId, d.id, d.version, outputClass, kCanceledBeforeReady);
                continue;
            }
            // Comes before the artifact is published, so output made from a changed file does not
            // become a published generation.
            if (! library.isAnalysisInputCurrent (result))
            {
                output.discardStagedArtifact();
                library.publishAnalysisFailed (result.mediaAssetId, d.id, d.version, outputClass, kInputMismatch);
                continue;
            }
            if (output.hasStagedArtifact)
            {
                // juce::File expects an absolute path, so an empty or relative one is replaced by
                // an empty File, and publishGeneration's answer decides what follows.
                const bool rootUsable = output.artifactRoot.isNotEmpty() && juce::File::isAbsolutePath (output.artifactRoot);
                const bool pathUsable = output.artifactPath.isNotEmpty() && juce::File::isAbsolutePath (output.artifactPath);
                const ArtifactStore store (rootUsable ? juce::File (output.artifactRoot) : juce::File());
                const auto published = store.publishGeneration (result.mediaAssetId, d.id, d.version,
                                                                pathUsable ? juce::File (output.artifactPath) : juce::File(),
                                                                output.requiredFiles, output.artifactByteBudget, {});
                if (! published.ok)
                {
                    library.publishAnalysisFailed (result.mediaAssetId, d.id, d.version, outputClass, published.error);
                    continue;
                }
                // The READY row must name the published path, not the staging directory, so the
                // store has to publish before the row is written. Clearing the flag makes a later
                // discardStagedArtifact on this output do nothing.
                output.artifactPath = published.path;
                output.hasStagedArtifact = false;
            }
            // Counted only when the library confirms the row.
            if (library.publishAnalysisReady (result.mediaAssetId, d.id, d.version, outputClass, output.scalarJson,
                                              output.regionsJson, output.artifactPath))
                ++readyRows;
        }
        else if (output.status == IngestAnalysisStatus::Canceled)
        {
            output.discardStagedArtifact();
            library.publishAnalysisCanceled (result.mediaAssetId, d.id, d.version, outputClass, output.error);
        }
        else
        {
            output.discardStagedArtifact();
            library.publishAnalysisFailed (result.mediaAssetId, d.id, d.version, outputClass, output.error);
        }
    }
    return readyRows;
}

bool IngestAnalysisScheduler::stop (int timeoutMs)
{
    // The exit flag is set before the wake signal, so a thread roused from its wait sees it and
    // leaves the loop. Raising the generation between the two also invalidates results already in
    // completed_, which are not cleared here.
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (lock_);
        ++generation_;
        pending_.clear();
    }
    wakeEvent_.signal();
    // Within the time given: a job stuck in a read (a file on a share that
    // no longer answers) is not waited for here.
    if (! waitForThreadToExit (timeoutMs))
    {
        juce::Logger::writeToLog ("[analysis] scheduler still running " + juce::String (timeoutMs)
                                  + " ms after it was asked to stop");
        return false;
    }
    // stopThread kills a thread that outlasts its timeout, so it is called only after the wait
    // above has shown that the thread ended.
    stopThread (-1); // it has ended: at once
    return true;
}
} // namespace plinova
