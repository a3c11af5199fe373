#pragma once

#include "diagnostics/AppUpdateCheck.h"

#include <functional>

namespace plinova
{
class HttpsTransport;
struct TransportResult;
} // namespace plinova

namespace plinova::update
{
// Asks the update server, one check at a time over the transport, whether a
// newer build exists. Message thread only. Only the check started last ever
// calls back, and none does once the service is gone.
class AppUpdateService
{
public:
    // timeoutMs: how long connecting (the TLS handshake with it) and each
    // wait for the answer may take.
    AppUpdateService (HttpsTransport& transport, juce::String baseUrl, int timeoutMs = 8000);
    ~AppUpdateService();

    // An invalid request answers invalidRequest before this returns and leaves
    // a running check alone; otherwise earlier checks are cancelled and this
    // one is sent. onResult runs on the message thread.
    void startCheck (AppUpdateCheckRequest request, std::function<void (AppUpdateCheckResult)> onResult);

    const juce::String& baseUrl() const noexcept { return baseUrl_; }

private:
    HttpsTransport& transport_;
    juce::String baseUrl_;
    int timeoutMs_;

    JUCE_DECLARE_NON_COPYABLE (AppUpdateService)
};

// The check's outcome for a transport result (runningBuild: the build asking).
AppUpdateCheckResult appUpdateResultFromTransport (const TransportResult& transport, int runningBuild);
} // namespace plinova::update
