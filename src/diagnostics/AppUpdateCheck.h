#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// This build's version and build number, as the About page and the update
// request give them.
inline constexpr const char* appVersionString = "1.2.9";
inline constexpr int appBuildNumber = 18;

// What an update check asks the update server.
struct AppUpdateCheckRequest
{
    juce::String product;
    juce::String platform;
    juce::String channel;
    juce::String version;
    int buildNumber = 0;
};

// The answer of an update check.
struct AppUpdateCheckResult
{
    enum Status
    {
        answered = 0,
        failed = 1,
        noService = 2
    };

    enum Kind
    {
        upToDate = 0,
        updateAvailable = 1,
        updateRequired = 2,
        noVisibleRelease = 3
    };

    int status = answered;
    int kind = upToDate;
    juce::String message;
    juce::String detail;
    juce::String latestVersion;
    int latestBuildNumber = 0;
    juce::String title;
    juce::String longText;
    juce::String downloadUrl;
    juce::String releaseNotesUrl;
};

// The texts and links of an answer as the About page shows them.
struct AppUpdateView
{
    juce::String message, detail, title, longText, downloadUrl, releaseNotesUrl;
    bool downloadUsable = false;
    bool releaseNotesUsable = false;
    bool updateRequired = false;
};

AppUpdateView describeAppUpdateResult (const AppUpdateCheckResult& result);

// True for an absolute https URL with a host name that is not this machine
// or a private network, and no credentials, control characters, white space
// or shell metacharacters anywhere in it.
bool isSafeUpdateUrl (const juce::String& url);

// The folder "Plinova Diagnostics" in the user's documents folder, or the
// override when one is set (tests).
juce::File diagnosticsFolder();
void setDiagnosticsFolderOverride (const juce::File& folder);
} // namespace plinova
