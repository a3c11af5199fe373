// The libcurl HTTPS request against a loopback TLS server whose CA and
// "localhost" leaf the test makes: the pin gate inside the handshake, trust,
// the response cap, status mapping, time-outs and cancellation.

#include "common/LogCapture.h"
#include "common/LoopbackTlsServer.h"
#include "common/TestSupport.h"
#include "platform/PinnedHttpsClient.h"

#include <gtest/gtest.h>

#include <thread>

namespace plinova::test
{
namespace
{
// A digest of one repeated byte, a pin that matches none of the test's certificates. Different
// fills give different pins, so a policy can hold several wrong ones.
SpkiDigest someOtherKey (uint8_t fill)
{
    SpkiDigest digest {};
    digest.fill (fill);
    return digest;
}

// A GET with limits no machine's speed reaches: the loopback server takes
// one connection at a time, and a handshake on two busy cores may take
// longer than the program's 8 s. A test of a time-out sets its own.
TransportRequest getRequest (const juce::String& url)
{
    TransportRequest request;
    request.url = url;
    // The method named here decides what pinnedHttpPost sends, so these requests go out as GET
    // although the function is named for POST.
    request.method = "GET";
    request.connectTimeoutMs = stateWaitMs;
    request.receiveTimeoutMs = stateWaitMs;
    return request;
}

// Shared by the requests that are to run to their own end; being const, no test can set it and
// cancel another's request.
const std::atomic<bool> notCancelled { false };

// Takes the policy by value and returns the changed copy. With the flag set, the pins are compared
// for the loopback host even where the policy names another one.
TlsPinPolicy everyHost (TlsPinPolicy policy)
{
    policy.pinEveryHost = true;
    return policy;
}

// Each test gets a fresh fixture, so its server counts start at zero. Member order matters: the
// server is built from the certificates and its handler reads the body through this, so both must
// be declared before it and outlive it.
struct PinnedHttpsClientTest : ::testing::Test
{
    TestCertificates certificates;
    std::string body = R"({"ok":true})";
    LoopbackTlsServer server { certificates, [this] (const std::string&) { return LoopbackTlsServer::Reply { 200, body, false }; } };
};
} // namespace

// Two gates stand in order. The chain must first verify against the policy's CA, and a failure
// there is requestFailed even if the leaf key is pinned. Only then are the pins compared, and one
// match with a key anywhere in the chain is enough; no match is pinMismatch.
TEST_F (PinnedHttpsClientTest, PinGateRunsOverTheVerifiedChainBeforeAnythingIsSent)
{
    // A second set with a CA of its own. A policy that trusts this one must turn the fixture's
    // server away.
    TestCertificates stranger;
    struct Case
    {
        const char* name;
        TlsPinPolicy policy;
        TransportStatus status;
        bool requestSeen;
    };
    const Case cases[] = {
        { "leaf key pinned", loopbackPolicy (certificates, { someOtherKey (1), certificates.leafSpki }), TransportStatus::ok, true },
        { "only the CA key pinned", loopbackPolicy (certificates, { certificates.caSpki }), TransportStatus::ok, true },
        { "pinned host in another case", loopbackPolicy (certificates, { certificates.caSpki }, "LocalHost"), TransportStatus::ok, true },
        { "no pin matches", loopbackPolicy (certificates, { someOtherKey (1), someOtherKey (2), someOtherKey (3) }),
          TransportStatus::pinMismatch, false },
        { "no pin matches, host in another case", loopbackPolicy (certificates, { someOtherKey (1) }, "LOCALHOST"),
          TransportStatus::pinMismatch, false },
        { "another host is not compared", loopbackPolicy (certificates, { someOtherKey (1) }, "updates.example.com"),
          TransportStatus::ok, true },
        { "every host pinned, no pin matches", everyHost (loopbackPolicy (certificates, { someOtherKey (1) }, "updates.example.com")),
          TransportStatus::pinMismatch, false },
        { "every host pinned, the CA key pinned", everyHost (loopbackPolicy (certificates, { certificates.caSpki }, "updates.example.com")),
          TransportStatus::ok, true },
        { "untrusted CA, unpinned host", loopbackPolicy (stranger, { certificates.leafSpki }, "updates.example.com"),
          TransportStatus::requestFailed, false },
        { "untrusted CA, pinned key", loopbackPolicy (stranger, { certificates.leafSpki }), TransportStatus::requestFailed, false },
    };
    for (const auto& c : cases)
    {
        // The server's count runs on over the cases, so each case looks at the difference. The
        // first three cases each add one, so "no pin matches" starts at 3 and must leave it at 3.
        const int before = server.requests();
        const auto result = pinnedHttpPost (getRequest (server.baseUrl() + "/x"), notCancelled, c.policy);
        EXPECT_EQ (result.status, c.status) << c.name;
        EXPECT_EQ (server.requests() - before, c.requestSeen ? 1 : 0) << c.name;
        // A refused connection leaves the body empty and the HTTP status 0, so a caller can't take
        // it for an answer.
        EXPECT_EQ (result.body, c.status == TransportStatus::ok ? juce::String (body) : juce::String()) << c.name;
        EXPECT_EQ (result.httpStatus, c.status == TransportStatus::ok ? 200 : 0) << c.name;
    }
}

// The policy pins the server's real leaf key, so only the fault can cause a refusal. The last
// request, made with the fault cleared, succeeds and proves that.
TEST_F (PinnedHttpsClientTest, PinningThatCannotTakeHoldRefusesTheConnection)
{
    const auto policy = everyHost (loopbackPolicy (certificates, { certificates.leafSpki }));
    const std::pair<const char*, PinInstallFault> cases[] = {
        { "the TLS context callback refused", PinInstallFault::optionRefused },
        { "the TLS context callback never called", PinInstallFault::callbackIgnored },
    };
    for (const auto& [what, fault] : cases)
    {
        setPinInstallFaultForTesting (fault);
        const auto result = pinnedHttpPost (getRequest (server.baseUrl() + "/x"), notCancelled, policy);
        // The fault is set outside the request and holds until it is changed, so it is cleared
        // straight after the call, before it can reach another request.
        setPinInstallFaultForTesting (PinInstallFault::none);
        EXPECT_EQ (result.status, TransportStatus::pinMismatch) << what;
        EXPECT_EQ (server.requests(), 0) << what;
    }
    EXPECT_EQ (pinnedHttpPost (getRequest (server.baseUrl() + "/x"), notCancelled, policy).status, TransportStatus::ok);
}

TEST_F (PinnedHttpsClientTest, LogsTheHostConnectedToAndItsLeafKeyForEveryVerifiedChain)
{
    LogCapture log;
    const auto expected = "[tls-pin] host=localhost leafSpkiSha256=" + toLowerHex (certificates.leafSpki);
    // The policy pins another host: the line still names the one connected to.
    pinnedHttpPost (getRequest (server.baseUrl()), notCancelled, loopbackPolicy (certificates, {}, "updates.example.com"));
    // This request matches no pin, yet it logs the same line as the first: the line depends on the
    // chain being verified, not on the verdict about its pins.
    pinnedHttpPost (getRequest (server.baseUrl()), notCancelled, loopbackPolicy (certificates, { someOtherKey (7) }, "localhost"));
    EXPECT_EQ (log.linesStartingWith ("[tls-pin]"), juce::StringArray (expected, expected));
}

// The cap is inclusive: 65536 bytes pass a cap of 65536 and 65537 do not. A cap of 0 allows no
// bytes rather than lifting the limit, so a single byte is too large.
TEST_F (PinnedHttpsClientTest, ResponsesMapToStatusesAndTheCapHoldsToTheByte)
{
    const auto policy = loopbackPolicy (certificates, { certificates.leafSpki });
    struct Case
    {
        int httpStatus;
        size_t bytes;
        int maxBytes;
        TransportStatus status;
        // An oversized body is dropped whole, not cut to the cap, while the body of an error
        // status such as 404 is kept. The HTTP status is reported either way.
        bool keepsBody;
    };
    const Case cases[] = {
        { 200, 65536, 65536, TransportStatus::ok, true },
        { 200, 65537, 65536, TransportStatus::responseTooLarge, false },
        { 204, 0, 65536, TransportStatus::ok, true },
        { 404, 40, 65536, TransportStatus::requestFailed, true },
        { 500, 10, 65536, TransportStatus::requestFailed, true },
        { 200, 1, 0, TransportStatus::responseTooLarge, false },
    };
    for (const auto& c : cases)
    {
        // The reply differs by case, so each case runs its own server. The handler holds the case
        // by reference, which lasts as long as this pass of the loop.
        LoopbackTlsServer sized (certificates, [&c] (const std::string&)
                                 { return LoopbackTlsServer::Reply { c.httpStatus, std::string (c.bytes, 'a'), false }; });
        auto request = getRequest (sized.baseUrl());
        request.maxResponseBytes = c.maxBytes;
        const auto result = pinnedHttpPost (request, notCancelled, policy);
        EXPECT_EQ (result.status, c.status) << c.httpStatus << " " << c.bytes;
        EXPECT_EQ (result.httpStatus, c.httpStatus) << c.httpStatus << " " << c.bytes;
        EXPECT_EQ (result.body.length(), c.keepsBody ? (int) c.bytes : 0) << c.httpStatus << " " << c.bytes;
    }
}

TEST_F (PinnedHttpsClientTest, RefusedUrlsOpenNoConnection)
{
    const auto policy = loopbackPolicy (certificates, { certificates.leafSpki });
    struct Case
    {
        juce::String url;
        TransportStatus status;
    };
    // A scheme other than https is requestFailed; an https URL without a usable host, or text that
    // is no URL, is connectFailed. The first two rows name the live server's port, so a connection
    // made by mistake would be counted.
    const Case cases[] = {
        { "http://localhost:" + juce::String (server.port()) + "/x", TransportStatus::requestFailed },
        { "ftp://localhost:" + juce::String (server.port()) + "/x", TransportStatus::requestFailed },
        { "https://" + juce::String::repeatedString ("a", 256) + ":" + juce::String (server.port()), TransportStatus::connectFailed },
        { "not a url", TransportStatus::connectFailed },
        { "https://", TransportStatus::connectFailed },
    };
    for (const auto& c : cases)
    {
        const auto result = pinnedHttpPost (getRequest (c.url), notCancelled, policy);
        EXPECT_EQ (result.status, c.status) << c.url;
        EXPECT_EQ (result.httpStatus, 0) << c.url;
    }
    // Connections are counted here, not requests, because a connection dropped during the
    // handshake would leave the request count at 0 as well.
    EXPECT_EQ (server.connections(), 0);

    // The flag is already set when the call starts, so the request ends as cancelled without
    // connecting.
    std::atomic<bool> cancelled { true };
    EXPECT_EQ (pinnedHttpPost (getRequest (server.baseUrl()), cancelled, policy).status, TransportStatus::cancelled);
    EXPECT_EQ (server.connections(), 0);
}

TEST_F (PinnedHttpsClientTest, MethodBodyAndHeadersAsSent)
{
    const auto policy = loopbackPolicy (certificates, { certificates.leafSpki });
    auto request = getRequest (server.baseUrl() + "/api/x?a=1&b=%28c%29");
    // The method is trimmed and put in upper case before it is sent, and as a GET the request
    // leaves its body out, hence no Content-Length below.
    request.method = " get ";
    request.body = "ignored";
    request.headers.set ("X-Plinova-Test", "one");
    ASSERT_EQ (pinnedHttpPost (request, notCancelled, policy).status, TransportStatus::ok);
    const auto head = server.lastHead();
    // The escapes in the query arrive as written, neither decoded nor escaped a second time.
    EXPECT_EQ (head.substr (0, head.find ("\r\n")), "GET /api/x?a=1&b=%28c%29 HTTP/1.1");
    EXPECT_NE (head.find ("\r\nX-Plinova-Test: one\r\n"), std::string::npos);
    EXPECT_NE (head.find ("\r\nUser-Agent: Plinova\r\n"), std::string::npos);
    EXPECT_EQ (head.find ("Content-Length"), std::string::npos);

    // An empty method falls back to POST, which states a length of 0 even without a body.
    request.method = "";
    request.body = {};
    ASSERT_EQ (pinnedHttpPost (request, notCancelled, policy).status, TransportStatus::ok);
    EXPECT_EQ (server.lastHead().substr (0, 5), "POST ");
    EXPECT_NE (server.lastHead().find ("Content-Length: 0\r\n"), std::string::npos);
}

TEST_F (PinnedHttpsClientTest, StalledServerTimesOutAndCancellationEndsTheWaitAtOnce)
{
    // The true in the reply makes this server take the request and then hold back its answer.
    LoopbackTlsServer stalled (certificates, [] (const std::string&) { return LoopbackTlsServer::Reply { 200, {}, true }; });
    const auto policy = loopbackPolicy (certificates, { certificates.leafSpki });
    auto request = getRequest (stalled.baseUrl());
    request.receiveTimeoutMs = 0; // applied as 1 ms, not as "no limit"
    EXPECT_EQ (pinnedHttpPost (request, notCancelled, policy).status, TransportStatus::timedOut);

    request.receiveTimeoutMs = 300;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (pinnedHttpPost (request, notCancelled, policy).status, TransportStatus::timedOut);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 300.0);

    // Long limits, the connection's as well as the wait for the answer's:
    // the flag ends the wait, long before either limit would.
    request.connectTimeoutMs = 10 * test::stateWaitMs;
    request.receiveTimeoutMs = 10 * test::stateWaitMs;
    std::atomic<bool> cancelled { false };
    std::atomic<double> cancelledAt { 0.0 };
    // Read before the thread starts: the time-outs above may have raised the count already, and a
    // reading taken inside the thread could include the request it is meant to wait for.
    const int before = stalled.requests();
    std::thread canceller ([&]
    {
        test::pollUntil ([&] { return stalled.requests() != before; });
        // The time is stored before the flag is set, so whoever sees the flag also finds the time
        // in place.
        cancelledAt = juce::Time::getMillisecondCounterHiRes();
        cancelled = true;
    });
    // A check that returned from the test here would skip the join, and destroying a joinable
    // thread ends the program.
    EXPECT_EQ (pinnedHttpPost (request, cancelled, policy).status, TransportStatus::cancelled);
    // Taken before the join, so the thread's own ending does not count as latency.
    const double latency = juce::Time::getMillisecondCounterHiRes() - cancelledAt.load();
    canceller.join();
    // Both limits are ten times this bound, so a time-out could not pass for a prompt
    // cancellation.
    EXPECT_LT (latency, (double) test::stateWaitMs);
}

TEST (SpkiSha256, DigestsTheKeyOfACertificateAndRefusesOtherBytes)
{
    TestCertificates certificates;
    EXPECT_EQ (spkiSha256 (certificates.leafDer), std::optional<SpkiDigest> (certificates.leafSpki));
    EXPECT_EQ (spkiSha256 (certificates.caDer), std::optional<SpkiDigest> (certificates.caSpki));
    EXPECT_FALSE (spkiSha256 ({}).has_value());
    // The length of 17 covers the text without its terminating zero.
    EXPECT_FALSE (spkiSha256 (juce::MemoryBlock ("not a certificate", 17)).has_value());

    // Hex is read in either case but must be exactly 64 digits: 63 are refused, and so are 64
    // characters that are not hex digits.
    EXPECT_EQ (spkiDigestFromHex (toLowerHex (certificates.leafSpki).toUpperCase()), std::optional<SpkiDigest> (certificates.leafSpki));
    EXPECT_FALSE (spkiDigestFromHex (toLowerHex (certificates.leafSpki).dropLastCharacters (1)).has_value());
    EXPECT_FALSE (spkiDigestFromHex (juce::String::repeatedString ("g", 64)).has_value());
}
} // namespace plinova::test
