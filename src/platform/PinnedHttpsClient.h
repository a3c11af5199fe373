#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace plinova
{
// One HTTPS request as the program's HTTPS client sends it.
struct TransportRequest
{
    juce::String url;
    juce::String method = "POST";  // trimmed and upper-cased when sent; "POST" when empty
    juce::String body;             // UTF-8; never sent with GET
    juce::StringPairArray headers; // extra request headers, in order
    int connectTimeoutMs = 8000;   // name resolution, connecting, the TLS handshake and sending
    int receiveTimeoutMs = 8000;   // each wait for response bytes
    int maxResponseBytes = 65536;
};

enum class TransportStatus : int
{
    ok = 0,
    connectFailed = 1,
    timedOut = 2,
    requestFailed = 3,
    responseTooLarge = 4,
    cancelled = 5,
    pinMismatch = 6
};

struct TransportResult
{
    TransportStatus status = TransportStatus::requestFailed;
    int httpStatus = 0;
    juce::String body; // only for ok and a non-2xx requestFailed
};

using SpkiDigest = std::array<uint8_t, 32>;

// The host whose certificate chain must carry one of the pinned public keys,
// and where trust comes from. With pinEveryHost the chain of every host must
// carry one. An empty caBundlePem means the system's CA store; peer and
// host-name verification are on for every host either way.
struct TlsPinPolicy
{
    juce::String pinnedHost;
    std::vector<SpkiDigest> pins;
    juce::String caBundlePem;
    bool pinEveryHost = false;
};

// Ways the pin check can fail to take hold, which a request must survive by
// refusing to connect (tests only; the default is none).
enum class PinInstallFault
{
    none,
    optionRefused,  // libcurl refuses the TLS context callback (another TLS library)
    callbackIgnored // libcurl takes the callback but never calls it
};
void setPinInstallFaultForTesting (PinInstallFault fault);

// Sends the request over HTTPS with libcurl and blocks until it ends. Only
// https URLs are sent; redirects are not followed; proxies come from the
// environment. For the pinned host (compared without case) the verified chain,
// leaf to root, must hold a pinned key, checked inside the TLS handshake so
// nothing is sent to a host that fails it. The check needs libcurl on
// OpenSSL: where it cannot be installed, or did not run for the connection,
// the request is refused with pinMismatch before anything is sent.
// `cancelled` is looked at every few milliseconds. Writes "[tls-pin]
// host=<host connected to> leafSpkiSha256=<hex>" for every request whose
// chain verified, whichever host the policy pins.
TransportResult pinnedHttpPost (const TransportRequest& request, const std::atomic<bool>& cancelled, const TlsPinPolicy& policy);

// SHA-256 of the DER SubjectPublicKeyInfo of one DER certificate; empty when
// the bytes are not a certificate.
std::optional<SpkiDigest> spkiSha256 (const juce::MemoryBlock& certificateDer);

juce::String toLowerHex (const SpkiDigest& digest);
// 64 hex digits (either case) to a digest; empty for anything else.
std::optional<SpkiDigest> spkiDigestFromHex (const juce::String& hex);
} // namespace plinova
