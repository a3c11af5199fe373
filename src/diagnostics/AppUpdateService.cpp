/*
 * Runs an update check over the transport and reduces its outcome to a result for the caller.
 * startCheck validates the request, cancels what is running and schedules a GET; the callback
 * given with it passes the transport result through appUpdateResultFromTransport and on to
 * onResult. That callback holds what it needs by value and no pointer to the service.
 */
#include "diagnostics/AppUpdateService.h"

#include "diagnostics/HttpsTransport.h"

namespace plinova::update
{
AppUpdateCheckResult appUpdateResultFromTransport (const TransportResult& transport, int runningBuild)
{
    switch (transport.status)
    {
        case TransportStatus::ok:
        case TransportStatus::requestFailed:
            // A 404 is parsed like a success, as its body can still hold an accepted answer such
            // as "no_visible_release". Another failed status, say 500, becomes serverError with
            // its body unread.
            if (transport.status == TransportStatus::ok || transport.httpStatus == 404)
            {
                const auto answer = parseAppUpdateResponse (transport.body, runningBuild);
                if (! answer)
                    return AppUpdateCheckResult::failure (AppUpdateCheckStatus::invalidResponse);
                AppUpdateCheckResult result;
                // Copies only the answer part; status still has its default networkError until the
                // next line.
                static_cast<AppUpdateAnswer&> (result) = *answer;
                result.status = AppUpdateCheckStatus::ok;
                return result;
            }
            return AppUpdateCheckResult::failure (AppUpdateCheckStatus::serverError);
        case TransportStatus::connectFailed:
        case TransportStatus::timedOut:
        case TransportStatus::cancelled: return AppUpdateCheckResult::failure (AppUpdateCheckStatus::networkError);
        case TransportStatus::responseTooLarge:
        case TransportStatus::pinMismatch: return AppUpdateCheckResult::failure (AppUpdateCheckStatus::serverError);
    }
    return AppUpdateCheckResult::failure (AppUpdateCheckStatus::invalidResponse);
}

AppUpdateService::AppUpdateService (HttpsTransport& transport, juce::String baseUrl, int timeoutMs)
    : transport_ (transport), baseUrl_ (std::move (baseUrl)), timeoutMs_ (juce::jmax (timeoutMs, 1))
{
}

AppUpdateService::~AppUpdateService() { transport_.cancelAll(); }

void AppUpdateService::startCheck (AppUpdateCheckRequest request, std::function<void (AppUpdateCheckResult)> onResult)
{
    // Calling an empty std::function throws, so a missing callback becomes one that does nothing.
    if (! onResult)
        onResult = [] (AppUpdateCheckResult) {};
    if (! request.isValid())
    {
        onResult (AppUpdateCheckResult::failure (AppUpdateCheckStatus::invalidRequest));
        return;
    }

    // Has to stay below the validity test, so that a bad request can't end a good check.
    transport_.cancelAll();

    TransportRequest transportRequest;
    transportRequest.method = "GET";
    transportRequest.url = buildAppUpdateUrl (baseUrl_, request);
    transportRequest.connectTimeoutMs = timeoutMs_;
    transportRequest.receiveTimeoutMs = timeoutMs_;
    transportRequest.maxResponseBytes = 65536;
    transport_.schedule (std::move (transportRequest),
                         [onResult = std::move (onResult), build = request.buildNumber] (TransportResult result)
                         { onResult (appUpdateResultFromTransport (result, build)); });
}
} // namespace plinova::update
