#pragma once

#include "diagnostics/HttpsTransport.h"

namespace plinova
{
// The update check over an HTTPS transport. Stand-in: built at start-up,
// requests nothing.
class AppUpdateService
{
public:
    static constexpr const char* defaultBaseUrl = "https://updates.plinova.app";

    AppUpdateService (HttpsTransport& transport, juce::String baseUrl)
        : transport_ (transport), baseUrl_ (std::move (baseUrl)) {}
    ~AppUpdateService() { transport_.cancelPending(); }

    const juce::String& baseUrl() const noexcept { return baseUrl_; }

private:
    HttpsTransport& transport_;
    juce::String baseUrl_;
};
} // namespace plinova
