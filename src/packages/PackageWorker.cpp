/*
 * Runs one job at a time on a background thread and settles each through a shared run state whose
 * status leaves pending only once. start stores the callbacks and a fresh state, run does the work
 * and posts the completion, and the posted function delivers it if the run is still current or
 * suppresses it if not. Cancelling, a newer start and destruction all mark a run as unwanted.
 * Queued functions hold the state by shared pointer, so they can still judge it after the worker
 * is gone.
 */
#include "packages/PackageWorker.h"

namespace plinova
{
// A run numbered 4 is stale once the counter reads 5 or the worker is being destroyed. Only the
// shared lifetime is read, not the worker.
bool PackageWorker::RunState::isCurrent() const
{
    return lifetime != nullptr && lifetime->alive.load() && lifetime->generation.load() == generation;
}

void PackageWorker::RunState::suppress()
{
    // A canceled job that is still running is left alone here; run suppresses it when it ends, so
    // onSuppressed does not overlap the job.
    if (! cancelRequested.load() || ! jobFinished.load())
        return;
    // Several paths may get here for one run, and only one moves 0 to 3. Delivery claims 0 to 1
    // the same way, so the two exclude each other.
    int expected = 0;
    if (! status.compare_exchange_strong (expected, 3))
        return;

    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> guard (lock);
        callback = onSuppressed;
    }
    if (callback)
        callback();
}

PackageWorker::PackageWorker (Poster posterToUse)
    : juce::Thread ("Plinova-PackageWorker"),
      poster (std::move (posterToUse)),
      lifetime (std::make_shared<LifetimeState>())
{
}

PackageWorker::~PackageWorker()
{
    // Makes the run stale first, so a completion still queued suppresses itself instead of
    // reaching an owner that may be going away.
    lifetime->alive.store (false);
    lifetime->generation.fetch_add (1);

    // After 5 seconds the wait becomes unlimited, because the thread uses this object's members
    // and must end before they do.
    if (! cancelAndWait (5000))
        stopThread (-1);

    // A job that ended after the wait timed out is suppressed now.
    cancelAndSuppressLatest();
}

void PackageWorker::cancelAndSuppressLatest()
{
    std::shared_ptr<RunState> latest;
    {
        // Only the pointer is taken under the lock. suppress calls foreign code, which would
        // deadlock if it asked isBusy while this non-recursive mutex was held.
        std::lock_guard<std::mutex> guard (stateLock_);
        latest = runState;
    }
    if (latest != nullptr)
    {
        latest->cancelRequested.store (true);
        latest->suppress();
    }
}

bool PackageWorker::post (std::function<void()> function)
{
    // A false answer means the function was not queued; run then settles the job itself.
    if (poster)
        return poster (std::move (function));
    return juce::MessageManager::callAsync (std::move (function));
}

bool PackageWorker::isBusy() const
{
    std::lock_guard<std::mutex> guard (stateLock_);
    if (runState != nullptr && runState->jobFinished.load())
    {
        // Its completion is on its way, running or has run. Once the job has
        // posted it, its thread only returns: a job started from the
        // completion, or from what the completion showed (a dialog answered
        // at once), is not refused because that thread has not quite ended
        // (the next start reaps it).
        const int status = runState->status.load();
        // The job is done but its completion has not begun. Starting another now would make that
        // completion stale, so the worker still counts as busy.
        if (status == 0 && ! runState->cancelRequested.load())
            return true;
        if (status == 1 || status == 2)
            return false;
    }
    else if (runState != nullptr)
    {
        return true;
    }
    // Reached with no run yet, or with a finished one that was canceled or suppressed; the thread
    // alone decides.
    return isThreadRunning();
}

bool PackageWorker::start (const juce::String& stageText, std::function<void (const juce::String&)> newOnStage,
                           std::function<void()> newJob, std::function<void()> newOnComplete,
                           std::function<void()> newOnCancel, std::function<void()> onSuppressed)
{
    // A refusal here calls none of the given callbacks, unlike a failed thread start below, which
    // calls onSuppressed.
    if (isBusy())
        return false;

    // Called directly on the caller's thread, so the first stage text comes before anything the
    // job posts.
    if (newOnStage)
        newOnStage (stageText);

    cancelAndSuppressLatest();

    // The thread of the previous job has ended (isBusy was false); reap it.
    stopThread (-1);

    // fetch_add returns the old value: from 4, this run and the counter both become 5, and run 4
    // stops being current.
    const auto generation = lifetime->generation.fetch_add (1) + 1;

    auto state = std::make_shared<RunState>();
    state->onSuppressed = std::move (onSuppressed);
    state->lifetime = lifetime;
    state->generation = generation;
    {
        std::lock_guard<std::mutex> guard (stateLock_);
        job = std::move (newJob);
        onStage = std::move (newOnStage);
        onComplete = std::move (newOnComplete);
        onCancel = std::move (newOnCancel);
        runState = state;
    }
    exitRequested.store (false);

    if (! (threadStarter ? threadStarter() : startThread()))
    {
        // No thread will ever finish this job, so both flags are set by hand; suppress does
        // nothing without them.
        state->cancelRequested.store (true);
        state->jobFinished.store (true);
        state->suppress();
        return false;
    }
    return true;
}

void PackageWorker::run()
{
    std::shared_ptr<RunState> state;
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> guard (stateLock_);
        state = runState;
        work = job;
    }
    if (state == nullptr)
        return;

    try
    {
        if (work)
            work();
    }
    catch (...)
    {
        // A job that throws ends in suppression, not completion, and onSuppressed is then called
        // on this thread.
        state->cancelRequested.store (true);
        state->jobFinished.store (true);
        state->suppress();
        return;
    }

    // Set before the cancel check below: a cancel that arrives after that check finds the job
    // finished and can suppress it itself.
    state->jobFinished.store (true);
    std::function<void()> completion;
    {
        std::lock_guard<std::mutex> guard (stateLock_);
        // Moved out so that the posted function owns the completion and the worker no longer holds
        // its captures.
        completion = std::move (onComplete);
        onComplete = nullptr;
    }

    if (exitRequested.load() || threadShouldExit() || state->cancelRequested.load())
    {
        state->cancelRequested.store (true);
        state->suppress();
        return;
    }

    const bool posted = post ([completion = std::move (completion), state]() mutable
    {
        if (state == nullptr)
        {
            if (completion)
                completion();
            return;
        }
        // Checked again at delivery, because a cancel or a newer start can happen while the
        // function waits in the queue.
        if (! state->cancelRequested.load() && state->isCurrent())
        {
            int expected = 0;
            if (! state->status.compare_exchange_strong (expected, 1))
                return;
            if (completion)
                completion();
            state->status.store (2);
            return;
        }
        state->cancelRequested.store (true);
        state->suppress();
    });

    if (! posted)
    {
        state->cancelRequested.store (true);
        state->suppress();
    }
}

void PackageWorker::setStage (const juce::String& text)
{
    std::function<void (const juce::String&)> stageCopy;
    std::shared_ptr<RunState> state;
    {
        std::lock_guard<std::mutex> guard (stateLock_);
        stageCopy = onStage;
        state = runState;
    }

    // Captures copies and not the worker, so a stage text still queued after destruction touches
    // no dead member and is dropped as stale.
    post ([stageCopy = std::move (stageCopy), state, text]
    {
        if (state == nullptr || (! state->cancelRequested.load() && state->isCurrent()))
        {
            if (stageCopy)
                stageCopy (text);
            return;
        }
        state->cancelRequested.store (true);
        state->suppress();
    });
}

bool PackageWorker::cancelAndWait (int timeoutMs)
{
    exitRequested.store (true);
    std::shared_ptr<RunState> state;
    std::function<void()> cancelHook;
    {
        std::lock_guard<std::mutex> guard (stateLock_);
        state = runState;
        cancelHook = onCancel;
    }
    if (state != nullptr)
        state->cancelRequested.store (true);

    // Runs after cancelRequested is raised, so a job that the hook unblocks ends in suppression.
    if (cancelHook)
        cancelHook();

    signalThreadShouldExit();
    const bool stopped = waitForThreadToExit (timeoutMs);

    // Settles a job that had finished with its completion still queued. For one still running
    // after the time-out this does nothing, and run suppresses it later.
    if (state != nullptr)
        state->suppress();
    return stopped;
}
} // namespace plinova
