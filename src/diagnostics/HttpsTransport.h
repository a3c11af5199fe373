#pragma once

#include "platform/JoiningThreadPool.h"
#include "platform/PinnedHttpsClient.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// The program's HTTPS client: one request at a time on a worker thread of its
// own, each result handed back on the message thread. Nobody waits on the
// network; a cancelled job never calls back.
class HttpsTransport
{
public:
    using RequestFunction = std::function<TransportResult (const TransportRequest&, const std::atomic<bool>&)>;
    using TaskRunner = std::function<void (std::function<void()>)>;

    // One scheduled request, shared by the pending list (weakly), the worker
    // task and the message-thread closure.
    struct Job
    {
        TransportRequest request;
        std::function<void (TransportResult)> callback;
        std::atomic<bool> cancelled { false };
    };

    // Sends through pinnedHttpPost with the built-in pins of the update server.
    HttpsTransport();
    HttpsTransport (RequestFunction requestFunction, TaskRunner dispatcher);
    HttpsTransport (RequestFunction requestFunction, TaskRunner executor, TaskRunner dispatcher);
    virtual ~HttpsTransport();

    // Message thread. The callback runs later on the message thread unless the
    // job is cancelled first.
    virtual void schedule (TransportRequest request, std::function<void (TransportResult)> callback);
    // Marks every job still pending or running as cancelled; none of them
    // calls back. Waits for nothing.
    virtual void cancelAll();

    // How many scheduled jobs are still alive (queued, running or posted).
    int liveJobCount() const;

    static TaskRunner messageThreadDispatcher();

private:
    void cancelLiveJobs();

    RequestFunction requestFunction_;
    TaskRunner executor_;
    TaskRunner dispatcher_;
    JoiningThreadPool pool_ { 1 };
    juce::CriticalSection lock_;
    std::vector<std::weak_ptr<Job>> pendingJobs_;

    JUCE_DECLARE_NON_COPYABLE (HttpsTransport)
};

// pinnedHttpPost bound to a pin policy, as a transport's request function.
HttpsTransport::RequestFunction pinnedRequestFunction (TlsPinPolicy policy);
} // namespace plinova
