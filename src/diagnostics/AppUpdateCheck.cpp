/*
 * Builds the update query, judges the server's JSON answer and turns the outcome into text for the
 * user. An answer passes through parseAppUpdateResponse, which settles the kind from the flags and
 * the reason, then hands the root to parseLatestRelease for the release details. An answer whose
 * reason and flag disagree is dropped whole rather than partly used. The functions keep no state
 * between calls, so the running build number has to be passed in.
 */
#include "diagnostics/AppUpdateCheck.h"

#include "diagnostics/SafeExternalUrl.h"
#include "platform/BoundedJson.h"

#include <juce_cryptography/juce_cryptography.h>

namespace plinova::update
{
juce::String appVersionString() { return juce::String ("1.2.9").trim(); }

int appBuildNumber() { return 18; }

bool AppUpdateCheckRequest::isValid() const
{
    return product.trim().isNotEmpty() && platform.trim().isNotEmpty() && channel.trim().isNotEmpty()
           && version.trim().isNotEmpty() && buildNumber > 0;
}

AppUpdateCheckResult AppUpdateCheckResult::failure (AppUpdateCheckStatus status)
{
    AppUpdateCheckResult result;
    result.status = status;
    result.kind = AppUpdateKind::noVisibleRelease;
    return result;
}

juce::String buildAppUpdateUrl (juce::String baseUrl, const AppUpdateCheckRequest& request)
{
    baseUrl = baseUrl.trim();
    // Every trailing slash goes, since the path added below starts with its own: a base ending in
    // "//" would otherwise give "///api".
    while (baseUrl.endsWithChar ('/'))
        baseUrl = baseUrl.dropLastCharacters (1);
    // The first flag escapes for a query value, so a "&" or "=" inside a text can't start a new
    // parameter: "a&b" becomes "a%26b".
    const auto escaped = [] (const juce::String& text) { return juce::URL::addEscapeChars (text.trim(), true, true); };
    return baseUrl + "/api/public/app-update?product=" + escaped (request.product) + "&platform=" + escaped (request.platform)
           + "&channel=" + escaped (request.channel) + "&version=" + escaped (request.version)
           + "&build_number=" + juce::String (request.buildNumber);
}

// Here required means that the answer offers an update, not that the update is mandatory. Without
// an offer a missing "latest" is fine and the fields are taken as they come. The answer may be
// partly filled when this returns false, so the caller must discard it.
bool parseLatestRelease (const juce::var& root, bool required, int runningBuildNumber, AppUpdateAnswer& answer)
{
    const auto latest = root.getProperty ("latest", {});
    if (! latest.isObject())
        return ! required;

    answer.latestVersion = latest.getProperty ("version", {}).toString().trim();
    answer.latestBuildNumber = (int) latest.getProperty ("build_number", 0);

    const auto releasedAt = latest.getProperty ("released_at", {}).toString().trim();
    if (releasedAt.isNotEmpty())
    {
        // JUCE gives time zero for text it can't parse, so an unreadable date leaves releasedAt
        // empty instead of showing 1970.
        const auto time = juce::Time::fromISO8601 (releasedAt);
        if (time.toMilliseconds() > 0)
            answer.releasedAt = time;
    }
    // A missing or null size stays empty, which keeps it apart from a size of 0.
    if (auto* object = latest.getDynamicObject(); object->hasProperty ("file_size_bytes"))
        if (const auto size = object->getProperty ("file_size_bytes"); ! size.isVoid() && ! size.isUndefined())
            answer.fileSizeBytes = (int64_t) (juce::int64) size;

    answer.downloadUrl = latest.getProperty ("download_url", {}).toString().trim();
    answer.releaseNotesUrl = latest.getProperty ("release_notes_url", {}).toString().trim();
    answer.sha256 = latest.getProperty ("sha256", {}).toString().trim();
    if (! required)
        return true;

    // Build numbers alone decide what is newer; the version text isn't compared. With build 18
    // running, an offer of 18 fails and 19 passes this test. Release notes may be absent, but a
    // link that is given must pass.
    return answer.latestBuildNumber > runningBuildNumber && isSafeUpdateUrl (answer.downloadUrl)
           && (answer.releaseNotesUrl.isEmpty() || isSafeUpdateUrl (answer.releaseNotesUrl)) && isSha256Hex (answer.sha256);
}

std::optional<AppUpdateAnswer> parseAppUpdateResponse (const juce::String& body, int runningBuildNumber)
{
    const auto root = boundedJson::parseOrVoid (body);
    if (! root.isObject())
        return std::nullopt;

    AppUpdateAnswer answer;
    answer.reason = root.getProperty ("reason", {}).toString().trim();
    const bool ok = (bool) root.getProperty ("ok", false);
    if (! ok)
    {
        // With ok false, this one reason is still a proper answer; any other is refused.
        if (answer.reason != "no_visible_release")
            return std::nullopt;
        answer.kind = AppUpdateKind::noVisibleRelease;
        return answer;
    }

    const bool updateAvailable = (bool) root.getProperty ("update_available", false);
    const bool minimumRequired = (bool) root.getProperty ("minimum_required", false);
    bool required = false;
    // Reason and flag must agree: "up_to_date" with update_available true fits neither branch and
    // is refused.
    if (answer.reason == "up_to_date" && ! updateAvailable)
        answer.kind = AppUpdateKind::upToDate;
    else if ((answer.reason == "update_available" || answer.reason == "update_required") && updateAvailable)
    {
        // Either sign makes the update mandatory: "update_available" with minimum_required true
        // ends as updateRequired.
        answer.kind = minimumRequired || answer.reason == "update_required" ? AppUpdateKind::updateRequired
                                                                           : AppUpdateKind::updateAvailable;
        required = true;
    }
    else
        return std::nullopt;

    if (! parseLatestRelease (root, required, runningBuildNumber, answer))
        return std::nullopt;
    return answer;
}

bool isSafeUpdateUrl (const juce::String& url) { return isSafeExternalHttpsUrl (url); }

bool isSha256Hex (const juce::String& text)
{
    const auto t = text.trim();
    return t.length() == 64 && t.containsOnly ("0123456789abcdefABCDEF");
}

juce::String appUpdateTitle (const juce::String& latestVersion)
{
    return latestVersion.isEmpty() ? juce::String ("A Plinova update") : "Plinova " + latestVersion;
}

AppUpdateMessage describeAppUpdateResult (const AppUpdateCheckResult& result)
{
    AppUpdateMessage message;
    const bool offers = result.status == AppUpdateCheckStatus::ok
                        && (result.kind == AppUpdateKind::updateAvailable || result.kind == AppUpdateKind::updateRequired);
    if (! offers)
    {
        // Failures carry the kind noVisibleRelease too, so the status is tested along with the
        // kind; otherwise a network error would read as "No update is available."
        message.summary = "Could not check for updates. Try again later.";
        if (result.status == AppUpdateCheckStatus::ok && result.kind == AppUpdateKind::upToDate)
            message.summary = "Plinova is up to date.";
        else if (result.status == AppUpdateCheckStatus::ok && result.kind == AppUpdateKind::noVisibleRelease)
            message.summary = "No update is available.";
        return message;
    }

    message.required = result.kind == AppUpdateKind::updateRequired;
    const auto buildLine = result.latestBuildNumber > 0 ? "\nBuild " + juce::String (result.latestBuildNumber) + "." : juce::String();
    if (message.required)
    {
        message.summary = appUpdateTitle (result.latestVersion) + " is required.";
        message.detail = "Download the required update from Plinova's secure download page.";
        message.title = "Plinova Update Required";
        message.body = message.summary + "\nThis build is below the minimum supported build." + buildLine;
    }
    else
    {
        message.summary = appUpdateTitle (result.latestVersion) + " is available.";
        message.detail = "Open the secure download page in your browser.";
        message.title = "Plinova Update Available";
        message.body = message.summary + buildLine;
    }
    message.downloadUrl = result.downloadUrl;
    message.releaseNotesUrl = result.releaseNotesUrl;
    message.downloadUrlSafe = isSafeUpdateUrl (result.downloadUrl);
    message.releaseNotesUrlSafe = isSafeUpdateUrl (result.releaseNotesUrl);
    return message;
}

int verifySha256Hex (const void* data, size_t size, const juce::String& expectedHex)
{
    const auto expected = expectedHex.trim().toLowerCase();
    if (! isSha256Hex (expected))
        return 1;
    // JUCE gives the digest in lower case, which is why the expected text was lowered first.
    return juce::SHA256 (data, size).toHexString() == expected ? 0 : 2;
}

int verifySha256Hex (const juce::String& text, const juce::String& expectedHex)
{
    // Hashes the UTF-8 bytes without the terminating zero, so "é" counts as two bytes.
    return verifySha256Hex (text.toRawUTF8(), text.getNumBytesAsUTF8(), expectedHex);
}
} // namespace plinova::update
