// The HTTPS client's worker: order, cancellation in every state of a job,
// and destruction with work still running or results still posted.

#include "common/LoopbackTlsServer.h"
#include "common/TestSupport.h"
#include "diagnostics/HttpsTransport.h"

#include <gtest/gtest.h>

#include <deque>

namespace plinova::test
{
namespace
{
TransportRequest transportRequestFor (const juce::String& url)
{
    TransportRequest request;
    request.url = url;
    request.method = "GET";
    return request;
}

// Holds posted closures until the test runs them.
struct HeldDispatcher
{
    // The transport may post from its worker thread while the test thread polls size(), so each
    // access to posted takes this lock.
    std::mutex mutex;
    std::deque<std::function<void()>> posted;

    HttpsTransport::TaskRunner runner()
    {
        // The closure keeps a bare this, so a HeldDispatcher has to outlive every transport given
        // its runner. The tests declare it before the transport for that reason.
        return [this] (std::function<void()> closure)
        {
            std::lock_guard<std::mutex> lock (mutex);
            posted.push_back (std::move (closure));
        };
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return posted.size();
    }
    void runAll()
    {
        // The closures are swapped out under the lock and run without it. A closure that posts
        // again would otherwise lock a mutex its own thread already holds; what it posts waits for
        // the next runAll().
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock (mutex);
            now.swap (posted);
        }
        for (auto& closure : now)
            closure();
    }
};
} // namespace

TEST (HttpsTransport, RunsJobsInOrderOnTheWorkerAndCallsBackOnTheMessageThread)
{
    std::vector<juce::String> seen;
    // Starts true and is only ever and-ed with a new answer, so a single request run on the
    // message thread leaves it false to the end.
    std::atomic<bool> offMessageThread { true };
    HttpsTransport transport (
        [&] (const TransportRequest& request, const std::atomic<bool>&)
        {
            offMessageThread = offMessageThread && ! juce::MessageManager::getInstance()->isThisTheMessageThread();
            return TransportResult { TransportStatus::ok, 200, request.url };
        },
        HttpsTransport::messageThreadDispatcher());

    // Needs no lock: the callbacks run on the message thread, the same one that pumps the loop and
    // evaluates the condition.
    juce::StringArray results;
    for (const auto* url : { "https://a.example/", "https://b.example/", "https://c.example/" })
        transport.schedule (transportRequestFor (url), [&results] (TransportResult result)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            results.add (result.body);
        });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return results.size() == 3; }));
    EXPECT_EQ (results, juce::StringArray ("https://a.example/", "https://b.example/", "https://c.example/"));
    EXPECT_TRUE (offMessageThread.load());
    // Polled rather than asserted at once, so the test does not depend on the last job being
    // retired before its callback returns.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transport.liveJobCount() == 0; }));
}

TEST (HttpsTransport, CancelledJobsNeverCallBackWhateverStateTheyWereIn)
{
    std::deque<std::function<void()>> queued; // the executor: tasks run when the test says
    HeldDispatcher dispatcher;
    std::atomic<int> requestsRun { 0 };
    // Tasks given to this executor only pile up in queued, so the test thread itself decides when
    // a job moves from one state to the next.
    HttpsTransport transport ([&] (const TransportRequest&, const std::atomic<bool>&)
                              {
                                  ++requestsRun;
                                  return TransportResult { TransportStatus::ok, 200, "x" };
                              },
                              [&queued] (std::function<void()> task) { queued.push_back (std::move (task)); },
                              dispatcher.runner());

    int calls = 0;
    const auto count = [&calls] (TransportResult) { ++calls; };
    transport.schedule (transportRequestFor ("https://posted.example/"), count);
    // Takes the first job through its request and leaves its result posted but not delivered,
    // which is the first of the two states to be cancelled.
    queued.front()();
    queued.pop_front();
    ASSERT_EQ (dispatcher.size(), 1u); // its result waits on the "message thread"
    transport.schedule (transportRequestFor ("https://pending.example/"), count);

    // One job now has a result posted and the other has not begun. Both must fall silent, yet the
    // transport has to stay usable, as the next line schedules on it again.
    transport.cancelAll();
    transport.schedule (transportRequestFor ("https://after.example/"), count);
    while (! queued.empty())
    {
        // The task runs in place before it is popped. Should it queue another, push_back on a
        // deque leaves references to existing elements valid.
        queued.front()();
        queued.pop_front();
    }
    dispatcher.runAll();
    EXPECT_EQ (calls, 1);          // only the job scheduled after cancelAll
    EXPECT_EQ (requestsRun.load(), 2); // the pending one never reached the request function
}

TEST (HttpsTransport, DestroyedTransportDropsPostedResults)
{
    // The dispatcher and the counter sit outside the block because the posted closure is run after
    // the transport is gone, and a callback let through would still write to calls.
    HeldDispatcher dispatcher;
    int calls = 0;
    {
        HttpsTransport transport ([] (const TransportRequest&, const std::atomic<bool>&) { return TransportResult { TransportStatus::ok, 200, {} }; },
                                  dispatcher.runner());
        transport.schedule (transportRequestFor ("https://a.example/"), [&calls] (TransportResult) { ++calls; });
        // Waits until the result is posted, so that the destructor meets a finished job with an
        // undelivered result and not a request still running.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return dispatcher.size() == 1; }));
    }
    dispatcher.runAll();
    EXPECT_EQ (calls, 0);
}

TEST (HttpsTransport, DestructionWhileTheServerStallsIsQuickAndSilent)
{
    TestCertificates certificates;
    LoopbackTlsServer stalled (certificates, [] (const std::string&) { return LoopbackTlsServer::Reply { 200, {}, true }; });
    int calls = 0;
    // Held by pointer so that reset() can time the destruction alone.
    auto transport = std::make_unique<HttpsTransport> (pinnedRequestFunction (loopbackPolicy (certificates, { certificates.leafSpki })),
                                                       HttpsTransport::messageThreadDispatcher());
    // Limits far beyond the test's own wait, the connection's as well as the
    // wait for the answer's: only a destruction that stops the request ends
    // it in time.
    auto request = transportRequestFor (stalled.baseUrl());
    request.connectTimeoutMs = 10 * stateWaitMs;
    request.receiveTimeoutMs = 10 * stateWaitMs;
    transport->schedule (request, [&calls] (TransportResult) { ++calls; });
    // The server has counted the request, so the destruction below meets one in flight and not a
    // job still waiting its turn.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stalled.requests() == 1; }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    transport.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, (double) stateWaitMs);
    // Delivers whatever is already posted to the message thread, so a callback that slipped out
    // during destruction would be counted before the check.
    ASSERT_TRUE (runPendingMessages());
    EXPECT_EQ (calls, 0);
}
} // namespace plinova::test
