// The update check over the pinned HTTPS client against a loopback TLS server
// with a CA made here. CheckRoundTrip: one whole check (transport worker,
// fresh TLS connection, pin gate, answer parsed) beside the `curl` command
// line fetching the same URL with the same CA, alternating in one run;
// counter x_curl = our time over curl's (at most 1.2 wanted). CancelStalled:
// destroying the transport while the server holds a check unanswered;
// counter cancel_ms (at most 200 wanted).

#include "BenchSupport.h"

#include "common/LoopbackTlsServer.h"
#include "diagnostics/AppUpdateService.h"
#include "diagnostics/HttpsTransport.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace plinova;
using Clock = std::chrono::steady_clock;

const std::string answer = R"({"ok":true,"reason":"update_available","update_available":true,"minimum_required":false,)"
                           R"("latest":{"version":"1.3.0","build_number":19,"download_url":"https://downloads.example.com/p",)"
                           R"("release_notes_url":"","sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}})";

const update::AppUpdateCheckRequest thisBuild { "plinova", "linux", "stable", "1.2.9", 18 };

// Runs message-thread closures on the worker: a benchmark has no message loop.
HttpsTransport::TaskRunner inlineDispatcher()
{
    return [] (std::function<void()> closure) { closure(); };
}

void CheckRoundTrip (benchmark::State& state)
{
    bench::DropLogger drop;
    juce::Logger::setCurrentLogger (&drop);
    test::TestCertificates certificates;
    test::LoopbackTlsServer server (certificates, [] (const std::string&) { return test::LoopbackTlsServer::Reply { 200, answer, false }; });
    const auto caFile = bench::benchFolder ("update-check").getChildFile ("ca.pem");
    caFile.replaceWithText (certificates.caPem, false, false, "\n");
    const auto url = update::buildAppUpdateUrl (server.baseUrl(), thisBuild);

    HttpsTransport transport (pinnedRequestFunction (test::loopbackPolicy (certificates, { certificates.leafSpki })), inlineDispatcher());
    update::AppUpdateService service (transport, server.baseUrl());

    double ours = 0.0, curl = 0.0;
    bool allOk = true;
    for (auto _ : state)
    {
        auto start = Clock::now();
        juce::WaitableEvent done;
        update::AppUpdateCheckStatus status {};
        service.startCheck (thisBuild, [&] (update::AppUpdateCheckResult r)
        {
            status = r.status;
            done.signal();
        });
        done.wait (10000);
        ours += std::chrono::duration<double> (Clock::now() - start).count();
        allOk = allOk && status == update::AppUpdateCheckStatus::ok;

        start = Clock::now();
        juce::ChildProcess child;
        allOk = allOk && child.start (juce::StringArray { "curl", "-sS", "-o", "/dev/null", "--cacert", caFile.getFullPathName(), url });
        child.waitForProcessToFinish (10000);
        allOk = allOk && child.getExitCode() == 0;
        curl += std::chrono::duration<double> (Clock::now() - start).count();
    }
    state.counters["ours_ms"] = 1000.0 * ours / (double) state.iterations();
    state.counters["curl_ms"] = 1000.0 * curl / (double) state.iterations();
    state.counters["x_curl"] = curl > 0.0 ? ours / curl : 0.0;
    if (! allOk)
        state.SkipWithError ("a check or the curl run failed");
    juce::Logger::setCurrentLogger (nullptr);
}
BENCHMARK (CheckRoundTrip)->Unit (benchmark::kMillisecond)->Iterations (40)->UseRealTime();

void CancelStalled (benchmark::State& state)
{
    bench::DropLogger drop;
    juce::Logger::setCurrentLogger (&drop);
    test::TestCertificates certificates;
    test::LoopbackTlsServer stalled (certificates, [] (const std::string&) { return test::LoopbackTlsServer::Reply { 200, {}, true }; });
    double worst = 0.0, total = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto transport = std::make_unique<HttpsTransport> (
            pinnedRequestFunction (test::loopbackPolicy (certificates, { certificates.leafSpki })), inlineDispatcher());
        const int before = stalled.requests();
        TransportRequest request;
        request.url = stalled.baseUrl();
        request.method = "GET";
        transport->schedule (request, [] (TransportResult) {});
        while (stalled.requests() == before)
            std::this_thread::yield();
        state.ResumeTiming();

        const auto start = Clock::now();
        transport.reset();
        const double ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        worst = std::max (worst, ms);
        total += ms;
    }
    state.counters["cancel_ms"] = total / (double) state.iterations();
    state.counters["worst_ms"] = worst;
    juce::Logger::setCurrentLogger (nullptr);
}
BENCHMARK (CancelStalled)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();
} // namespace
