#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace plinova::update
{
// This build's version and build number, as the About page and the update
// request give them.
juce::String appVersionString();
int appBuildNumber();

// What an update check asks the update server.
struct AppUpdateCheckRequest
{
    juce::String product;
    juce::String platform;
    juce::String channel;
    juce::String version;
    int buildNumber = 0;

    // Product, platform, channel and version not blank, build number above 0.
    bool isValid() const;
};

enum class AppUpdateCheckStatus : int
{
    ok = 0,
    invalidRequest = 1,
    networkError = 2,
    serverError = 3,
    invalidResponse = 4
};

enum class AppUpdateKind : int
{
    upToDate = 0,
    updateAvailable = 1,
    updateRequired = 2,
    noVisibleRelease = 3
};

// The server's answer as accepted.
struct AppUpdateAnswer
{
    AppUpdateKind kind = AppUpdateKind::noVisibleRelease;
    juce::String reason;
    juce::String latestVersion;
    int latestBuildNumber = 0;
    std::optional<juce::Time> releasedAt;
    juce::String downloadUrl;
    juce::String releaseNotesUrl;
    juce::String sha256;
    std::optional<int64_t> fileSizeBytes;
};

// The outcome of one check: a status and, when it is ok, the answer. Every
// other status has kind noVisibleRelease and empty fields.
struct AppUpdateCheckResult : AppUpdateAnswer
{
    AppUpdateCheckStatus status = AppUpdateCheckStatus::networkError;

    // A result with this status, kind noVisibleRelease and nothing else.
    static AppUpdateCheckResult failure (AppUpdateCheckStatus status);
};

// What the About page shows for a result.
struct AppUpdateMessage
{
    juce::String summary, detail, title, body, downloadUrl, releaseNotesUrl;
    bool downloadUrlSafe = false;
    bool releaseNotesUrlSafe = false;
    bool required = false;
};

// baseUrl (trimmed, trailing "/" removed) + "/api/public/app-update?product=..."
// with each text trimmed and percent-escaped as UTF-8.
juce::String buildAppUpdateUrl (juce::String baseUrl, const AppUpdateCheckRequest& request);

// The server's JSON answer, or nothing when it is not one this build accepts.
std::optional<AppUpdateAnswer> parseAppUpdateResponse (const juce::String& body, int runningBuildNumber);

// Reads the root's "latest" object into the answer; with `required`, the
// offered build must be newer and its links and digest must pass their tests.
bool parseLatestRelease (const juce::var& root, bool required, int runningBuildNumber, AppUpdateAnswer& answer);

bool isSafeUpdateUrl (const juce::String& url);
bool isSha256Hex (const juce::String& text);

AppUpdateMessage describeAppUpdateResult (const AppUpdateCheckResult& result);
// "Plinova <version>", or "A Plinova update" without a version.
juce::String appUpdateTitle (const juce::String& latestVersion);

// 0 when the SHA-256 of the bytes is the expected digest, 1 when the expected
// text is not 64 hex digits, 2 when they differ.
int verifySha256Hex (const void* data, size_t size, const juce::String& expectedHex);
int verifySha256Hex (const juce::String& text, const juce::String& expectedHex);
} // namespace plinova::update
