// The update check end to end against a loopback TLS server with a CA and a
// "localhost" leaf made here: pins, answers, limits, time-outs and the rule
// that only the latest check calls back.

#include "common/LoopbackTlsServer.h"
#include "common/TestSupport.h"
#include "diagnostics/AppUpdateService.h"
#include "diagnostics/HttpsTransport.h"
#include "diagnostics/SafeExternalUrl.h"
#include "diagnostics/UpdateServerConfig.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
using namespace plinova::update;

// Offers 1.3.0 build 19, newer than the 1.2.9 build 18 that the checks in these tests report. The
// 500 case sends the same body, so there the status code alone makes the difference.
const std::string availableAnswer = R"({"ok":true,"reason":"update_available","update_available":true,"minimum_required":false,)"
                                    R"("latest":{"version":"1.3.0","build_number":19,"released_at":"2026-11-02T10:00:00Z",)"
                                    R"("download_url":"https://downloads.example.com/plinova-1.3.0","release_notes_url":"",)"
                                    R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}})";

// The answer padded with white space to exactly `size` bytes.
std::string paddedTo (size_t size) { return availableAnswer + std::string (size - availableAnswer.size(), ' '); }

// Member order matters. The server is built from the certificates, and its handler reads reply
// through this, so both are declared before it and destroyed after it. The handler looks reply up
// when it is called, which lets a test assign a new one between checks without starting the server
// again.
struct UpdateCheckRig : ::testing::Test
{
    TestCertificates certificates;
    LoopbackTlsServer::Reply reply { 200, availableAnswer, false };
    LoopbackTlsServer server { certificates, [this] (const std::string&) { return reply; } };

    // A real check: the transport over pinnedHttpPost with these pins. A
    // stalled server's receive limit is cut to 300 ms so it ends quickly;
    // otherwise the limits are long enough for any machine's speed.
    std::optional<AppUpdateCheckResult> check (std::vector<SpkiDigest> pins, juce::String baseUrl = {})
    {
        // The stall flag is copied when the transport is built, while the server reads reply
        // later. A test therefore has to set reply before it calls check().
        HttpsTransport transport (
            [policy = loopbackPolicy (certificates, std::move (pins)), stall = reply.stall] (const TransportRequest& request,
                                                                                            const std::atomic<bool>& cancelled)
            {
                auto limited = request;
                limited.connectTimeoutMs = stateWaitMs;
                limited.receiveTimeoutMs = stall ? 300 : stateWaitMs;
                return pinnedHttpPost (limited, cancelled, policy);
            },
            HttpsTransport::messageThreadDispatcher());
        // Declared after the transport, so it is destroyed first and the transport it was given is
        // still there at that point.
        AppUpdateService service (transport, baseUrl.isEmpty() ? server.baseUrl() : baseUrl);
        std::optional<AppUpdateCheckResult> result;
        // The completion writes to a local of this function and comes through the message loop, so
        // the loop has to run here, before the function returns. EXPECT is used because ASSERT
        // needs a void function; on a time-out the caller gets an empty optional.
        service.startCheck ({ "plinova", "linux", "stable", "1.2.9", 18 }, [&result] (AppUpdateCheckResult r) { result = r; });
        EXPECT_TRUE (runMessageLoopUntil ([&result] { return result.has_value(); }));
        return result;
    }

    // value() throws when the check timed out, which fails the test instead of reading an empty
    // result.
    juce::String summaryOf (std::vector<SpkiDigest> pins) { return describeAppUpdateResult (check (std::move (pins)).value()).summary; }
};
} // namespace

// Pins the leaf key, then the CA key, then three keys outside the chain. The first two checks must
// reach the server, the third must not.
TEST_F (UpdateCheckRig, PinnedServerAnswersOnlyWithAKeyOfItsChain)
{
    EXPECT_EQ (summaryOf ({ certificates.leafSpki }), "Plinova 1.3.0 is available.");
    EXPECT_EQ (server.lastTarget(), "/api/public/app-update?product=plinova&platform=linux&channel=stable&version=1.2.9&build_number=18");
    EXPECT_EQ (summaryOf ({ certificates.caSpki }), "Plinova 1.3.0 is available.");
    // One request for each of the two checks so far.
    EXPECT_EQ (server.requests(), 2);

    SpkiDigest random1 {}, random2 {}, random3 {};
    random1.fill (0x11);
    random2.fill (0x22);
    random3.fill (0x33);
    EXPECT_EQ (summaryOf ({ random1, random2, random3 }), "Could not check for updates. Try again later.");
    // Still 2: with no matching pin the check ended before an HTTP request was sent, so the query
    // never reached the server.
    EXPECT_EQ (server.requests(), 2);
}

TEST_F (UpdateCheckRig, AnswersLimitsAndFailuresBecomeResults)
{
    // A null summary stands for the general "Could not check for updates" text that the failing
    // cases share.
    struct Case
    {
        const char* name;
        LoopbackTlsServer::Reply reply;
        AppUpdateCheckStatus status;
        const char* summary;
    };
    // The padding is trailing white space, which JSON allows, so the first two cases differ only
    // in length: 65536 bytes pass and one more is refused. A 404 counts as an answer when its body
    // is the expected JSON, but not when it is a page. The nested arrays take 60000 bytes, below
    // that limit, so their depth and not their size gets them refused.
    const Case cases[] = {
        { "65536 bytes", { 200, paddedTo (65536), false }, AppUpdateCheckStatus::ok, "Plinova 1.3.0 is available." },
        { "65537 bytes", { 200, paddedTo (65537), false }, AppUpdateCheckStatus::serverError, nullptr },
        { "404 no release", { 404, R"({"ok":false,"reason":"no_visible_release"})", false }, AppUpdateCheckStatus::ok, "No update is available." },
        { "404 page", { 404, "<h1>Not Found</h1>", false }, AppUpdateCheckStatus::invalidResponse, nullptr },
        { "500", { 500, availableAnswer, false }, AppUpdateCheckStatus::serverError, nullptr },
        { "stalled", { 200, {}, true }, AppUpdateCheckStatus::networkError, nullptr },
        { "30,000 nested arrays", { 200, std::string (30000, '[') + std::string (30000, ']'), false },
          AppUpdateCheckStatus::invalidResponse, nullptr },
    };
    for (const auto& c : cases)
    {
        // Set before check(), which copies the stall flag from it.
        reply = c.reply;
        const auto result = check ({ certificates.leafSpki });
        ASSERT_TRUE (result) << c.name;
        EXPECT_EQ (result->status, c.status) << c.name;
        EXPECT_EQ (describeAppUpdateResult (*result).summary,
                   c.summary != nullptr ? c.summary : "Could not check for updates. Try again later.")
            << c.name;
    }

    // Taken before the http address is tried, so that an unchanged count shows that no connection
    // was even opened to the server.
    const int connections = server.connections();
    const auto plain = check ({ certificates.leafSpki }, "http://localhost:" + juce::String (server.port()));
    ASSERT_TRUE (plain);
    EXPECT_EQ (plain->status, AppUpdateCheckStatus::serverError); // the transport's requestFailed without a response
    EXPECT_EQ (server.connections(), connections);
}

TEST_F (UpdateCheckRig, OnlyTheLatestCheckCallsBack)
{
    HttpsTransport transport (pinnedRequestFunction (loopbackPolicy (certificates, { certificates.leafSpki })),
                              HttpsTransport::messageThreadDispatcher());
    // Held by pointer so that the service can be destroyed in the middle of a check while the
    // transport lives on.
    auto service = std::make_unique<AppUpdateService> (transport, server.baseUrl(), stateWaitMs);
    juce::StringArray calls;
    service->startCheck ({ "plinova", "linux", "stable", "1.2.9", 18 }, [&calls] (AppUpdateCheckResult) { calls.add ("first"); });
    service->startCheck ({ "plinova", "linux", "stable", "1.2.9", 18 }, [&calls] (AppUpdateCheckResult) { calls.add ("second"); });
    ASSERT_TRUE (runMessageLoopUntil ([&calls] { return calls.size() == 1; }));
    // Waits for the replaced check's job to end too, so that a wrong call from it has a chance to
    // show in the list compared below.
    ASSERT_TRUE (runMessageLoopUntil ([&transport] { return transport.liveJobCount() == 0; }));
    EXPECT_EQ (calls, juce::StringArray ("second"));

    // An invalid request answers at once and leaves the running check alone.
    service->startCheck ({ "plinova", "linux", "stable", "1.2.9", 18 }, [&calls] (AppUpdateCheckResult) { calls.add ("third"); });
    std::optional<AppUpdateCheckStatus> invalid;
    // A version of blanks only is refused. The message loop does not run between this call and the
    // next line, so the completion must have been called before startCheck returned.
    service->startCheck ({ "plinova", "linux", "stable", "  ", 18 }, [&invalid] (AppUpdateCheckResult r) { invalid = r.status; });
    EXPECT_EQ (invalid, std::optional<AppUpdateCheckStatus> (AppUpdateCheckStatus::invalidRequest));
    // The second entry is "third": the refused request did not take the place of the check already
    // running.
    ASSERT_TRUE (runMessageLoopUntil ([&calls] { return calls.size() == 2; }));

    // An empty completion still checks; a service destroyed mid-check never calls back.
    const int before = server.requests();
    // Without a completion there is nothing to wait for on this side, so the server's request
    // count shows that the check was made.
    service->startCheck ({ "plinova", "linux", "stable", "1.2.9", 18 }, {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.requests() == before + 1; }));
    service->startCheck ({ "plinova", "linux", "stable", "1.2.9", 18 }, [&calls] (AppUpdateCheckResult) { calls.add ("late"); });
    // Destroyed right after the start, before the message loop runs again. The jobs are then
    // waited for, and "late" must not be in the list.
    service.reset();
    ASSERT_TRUE (runMessageLoopUntil ([&transport] { return transport.liveJobCount() == 0; }));
    EXPECT_EQ (calls, juce::StringArray ("second", "third"));
}

// Checks the built-in settings for consistency, then uses their pins against the loopback server,
// whose keys they do not match.
TEST_F (UpdateCheckRig, TheBuiltInServerIsPinnedOnEveryRequestWhateverItsHost)
{
    const auto builtIn = builtInUpdateServerConfig();
    EXPECT_TRUE (builtIn.baseUrl.startsWith ("https://"));
    EXPECT_EQ (extractHttpsUrlHost (builtIn.baseUrl), builtIn.pins.pinnedHost);
    EXPECT_EQ (builtIn.pins.pins.size(), 3u);
    EXPECT_TRUE (builtIn.pins.caBundlePem.isEmpty()); // the system's CA store

    // The built-in pins, trusting the test's CA, against a server whose host
    // ("localhost") is not the pinned host: refused in the handshake.
    auto pins = builtIn.pins;
    // With the test's CA trusted, the server's chain passes the ordinary certificate check, which
    // leaves the pins as the reason for the refusal.
    pins.caBundlePem = certificates.caPem;
    HttpsTransport transport (pinnedRequestFunction (pins), HttpsTransport::messageThreadDispatcher());
    AppUpdateService service (transport, server.baseUrl(), stateWaitMs);
    std::optional<AppUpdateCheckResult> result;
    service.startCheck ({ "plinova", "linux", "stable", "1.2.9", 18 }, [&result] (AppUpdateCheckResult r) { result = r; });
    ASSERT_TRUE (runMessageLoopUntil ([&result] { return result.has_value(); }));
    EXPECT_EQ (result->status, AppUpdateCheckStatus::serverError);
    // One connection and no request: the server was reached, but the client gave up before sending
    // its query.
    EXPECT_EQ (server.connections(), 1);
    EXPECT_EQ (server.requests(), 0);
}
} // namespace plinova::test
