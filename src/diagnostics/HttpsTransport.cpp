/*
 * Sends each scheduled request through an executor and hands its result back through a dispatcher.
 * The worker task and the dispatched closure own the Job between them, while the transport keeps
 * only weak pointers, so a job drops out of the count when its last closure is gone. Cancelling
 * sets a flag on each live job; the flag is checked before the request and again before the
 * callback. The closures capture copies rather than the transport, so a posted one may run after
 * the transport is destroyed.
 */
#include "diagnostics/HttpsTransport.h"

#include "diagnostics/UpdateServerConfig.h"

#include <juce_events/juce_events.h>

namespace plinova
{
namespace
{
// How long the destructor waits for a running request to notice its cancel flag.
constexpr int transportStopTimeoutMs = 10000;
} // namespace

HttpsTransport::RequestFunction pinnedRequestFunction (TlsPinPolicy policy)
{
    return [policy = std::move (policy)] (const TransportRequest& request, const std::atomic<bool>& cancelled)
    { return pinnedHttpPost (request, cancelled, policy); };
}

HttpsTransport::TaskRunner HttpsTransport::messageThreadDispatcher()
{
    return [] (std::function<void()> closure) { juce::MessageManager::callAsync (std::move (closure)); };
}

HttpsTransport::HttpsTransport()
    : HttpsTransport (pinnedRequestFunction (builtInUpdateServerConfig().pins), messageThreadDispatcher())
{
}

HttpsTransport::HttpsTransport (RequestFunction requestFunction, TaskRunner dispatcher)
    : HttpsTransport (std::move (requestFunction), {}, std::move (dispatcher))
{
}

HttpsTransport::HttpsTransport (RequestFunction requestFunction, TaskRunner executor, TaskRunner dispatcher)
    : requestFunction_ (std::move (requestFunction)), executor_ (std::move (executor)), dispatcher_ (std::move (dispatcher))
{
    // The default executor captures this, which is fine because only schedule calls it; the tasks
    // it queues do not use the transport.
    if (! executor_)
        executor_ = [this] (std::function<void()> task) { pool_.addJob (std::move (task)); };
}

HttpsTransport::~HttpsTransport()
{
    // The flags go up before the wait, or the pool would wait for a request that has no reason to
    // stop.
    cancelLiveJobs();
    // A running request sees its flag within milliseconds; the bound only
    // guards against a request function that never looks at it.
    pool_.removeAllJobs (true, transportStopTimeoutMs);
}

void HttpsTransport::schedule (TransportRequest request, std::function<void (TransportResult)> callback)
{
    auto job = std::make_shared<Job>();
    job->request = std::move (request);
    job->callback = std::move (callback);
    {
        const juce::ScopedLock sl (lock_);
        // Expired entries are dropped on each schedule, which keeps the list from growing with
        // every request ever made.
        std::erase_if (pendingJobs_, [] (const std::weak_ptr<Job>& entry) { return entry.expired(); });
        pendingJobs_.push_back (job);
    }

    executor_ ([job, requestFunction = requestFunction_, dispatcher = dispatcher_]
    {
        // A job cancelled while still queued keeps this result and does not touch the network.
        TransportResult result { TransportStatus::cancelled, 0, {} };
        if (! job->cancelled.load() && requestFunction)
            result = requestFunction (job->request, job->cancelled);
        if (! dispatcher)
            return;
        dispatcher ([job, result = std::move (result)]
        {
            // Checked again because the job can be cancelled between the end of the request and
            // the run of this closure.
            if (! job->cancelled.load() && job->callback)
                job->callback (result);
        });
    });
}

void HttpsTransport::cancelAll() { cancelLiveJobs(); }

void HttpsTransport::cancelLiveJobs()
{
    const juce::ScopedLock sl (lock_);
    // lock() keeps the job alive while its flag is set, even if its last closure ends at that
    // moment.
    for (const auto& entry : pendingJobs_)
        if (auto job = entry.lock())
            job->cancelled.store (true);
}

int HttpsTransport::liveJobCount() const
{
    const juce::ScopedLock sl (lock_);
    return (int) std::count_if (pendingJobs_.begin(), pendingJobs_.end(), [] (const auto& entry) { return ! entry.expired(); });
}
} // namespace plinova
