// The update check's pure parts: the request URL, the answer's parsing, the
// texts shown for a result, the digest checks and the safe link rule.

#include "diagnostics/AppUpdateCheck.h"
#include "diagnostics/AppUpdateService.h"
#include "diagnostics/SafeExternalUrl.h"
#include "platform/PinnedHttpsClient.h"

#include <gtest/gtest.h>

namespace plinova::update
{
namespace
{
// Checks the update feature through plain function calls on hand-made strings and structs, with no
// network involved. An answer passes through stages that are tested apart: the body is parsed into
// a kind and its fields, a transport outcome is mapped to a check status, and a finished result is
// turned into texts and link flags. Digest and link rules have tables of their own. The running
// build is given as 18 and the builder offers 19, so an offer counts as newer unless a case
// changes it.
const juce::String goodDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An answer offering build `build`; `latest` fields can be replaced through `edit`.
juce::String offerJson (const juce::String& reason, bool available, bool minimum,
                        const std::function<void (juce::DynamicObject&)>& edit = {})
{
    // Not deleted by hand: the object is reference counted, and the juce::var wrapped around it
    // below takes it over. The root object is handled the same way.
    auto* latest = new juce::DynamicObject();
    // The spaces are deliberate input; a later check expects the version to come back as "1.3.0".
    latest->setProperty ("version", " 1.3.0 ");
    latest->setProperty ("build_number", 19);
    latest->setProperty ("released_at", "2026-11-02T10:00:00Z");
    // The size is larger than a 32-bit integer can hold, so it shows that the full 64-bit value
    // survives the trip through JSON.
    latest->setProperty ("file_size_bytes", (juce::int64) 123456789012);
    latest->setProperty ("download_url", "https://downloads.example.com/plinova-1.3.0");
    latest->setProperty ("release_notes_url", "https://plinova.example.com/notes/1.3.0");
    latest->setProperty ("sha256", goodDigest);
    // Runs after the defaults are set, so an edit replaces them. The check is needed because
    // calling an empty std::function throws.
    if (edit)
        edit (*latest);
    auto* root = new juce::DynamicObject();
    root->setProperty ("ok", true);
    root->setProperty ("reason", reason);
    root->setProperty ("update_available", available);
    root->setProperty ("minimum_required", minimum);
    root->setProperty ("latest", juce::var (latest));
    return juce::JSON::toString (juce::var (root), true);
}
} // namespace

TEST (AppUpdateRequest, UrlAndValidity)
{
    AppUpdateCheckRequest request { "plinova", "linux", "stable", "1.2.9", 18 };
    EXPECT_TRUE (request.isValid());
    // Outer spaces and all the trailing slashes of the base are dropped before the path is added,
    // so no double slash appears.
    EXPECT_EQ (buildAppUpdateUrl (" https://updates.example.com/// ", request),
               "https://updates.example.com/api/public/app-update?product=plinova&platform=linux&channel=stable&version=1.2.9&build_number=18");

    // The product is trimmed, then escaped as UTF-8 bytes. The ampersand must become %26, or "y"
    // would start a new query parameter. fromUTF8 is needed because the literal isn't plain ASCII.
    request.product = juce::String::fromUTF8 (" Plinöva (beta) x&y ");
    EXPECT_EQ (buildAppUpdateUrl ("https://u.example.com", request),
               "https://u.example.com/api/public/app-update?product=Plin%C3%B6va%20(beta)%20x%26y&platform=linux&channel=stable"
               "&version=1.2.9&build_number=18");

    // Each request breaks one field. A text field of only spaces or a tab counts as empty, and a
    // build number of 0 is not valid.
    for (auto broken : { AppUpdateCheckRequest { " ", "linux", "stable", "1", 1 }, AppUpdateCheckRequest { "p", "", "stable", "1", 1 },
                         AppUpdateCheckRequest { "p", "l", "\t", "1", 1 }, AppUpdateCheckRequest { "p", "l", "s", "  ", 1 },
                         AppUpdateCheckRequest { "p", "l", "s", "1", 0 } })
        EXPECT_FALSE (broken.isValid()) << broken.product << "|" << broken.platform << "|" << broken.channel << "|" << broken.version;

    // These match the version and build the app reports about itself, so they have to change
    // together with it.
    EXPECT_EQ (appVersionString(), "1.2.9");
    EXPECT_EQ (appBuildNumber(), 18);
}

// An offer needs a reason and flag that agree, a build above the running one, an https download
// link and a full digest. Either the reason "update_required" or the minimum flag turns it into a
// required update. The reason is trimmed but its case must match. With ok set to false,
// "no_visible_release" is accepted while "up_to_date" is refused.
TEST (AppUpdateResponse, AcceptsOnlyConsistentAnswers)
{
    struct Case
    {
        const char* name;
        juce::String body;
        std::optional<AppUpdateKind> kind;
    };
    // Returns a function for offerJson that replaces one field. Key and value are captured by
    // copy, because the call that supplied them has finished by the time the edit runs.
    const auto edit = [] (const char* key, juce::var value)
    { return [key, value] (juce::DynamicObject& latest) { latest.setProperty (key, value); }; };
    // The nested bodies guard the stack, since a recursive parser goes one call deeper for each
    // bracket. In the last case a double quote sits inside a single-quoted string: a depth count
    // that knew only double quotes would take the brackets after it for text and miss them.
    const Case cases[] = {
        { "available", offerJson ("update_available", true, false), AppUpdateKind::updateAvailable },
        { "minimum required", offerJson ("update_available", true, true), AppUpdateKind::updateRequired },
        { "reason required", offerJson ("update_required", true, false), AppUpdateKind::updateRequired },
        { "up to date", R"({"ok":true,"reason":"up_to_date","update_available":false})", AppUpdateKind::upToDate },
        { "up to date with latest", offerJson ("up_to_date", false, false), AppUpdateKind::upToDate },
        { "no visible release", R"({"ok":false,"reason":" no_visible_release "})", AppUpdateKind::noVisibleRelease },
        { "upper-case digest", offerJson ("update_available", true, false, edit ("sha256", goodDigest.toUpperCase())), AppUpdateKind::updateAvailable },
        { "empty notes link", offerJson ("update_available", true, false, edit ("release_notes_url", "")), AppUpdateKind::updateAvailable },
        { "up to date but available", offerJson ("up_to_date", true, false), std::nullopt },
        { "ok false up to date", R"({"ok":false,"reason":"up_to_date"})", std::nullopt },
        { "reason in other case", offerJson ("Update_Available", true, false), std::nullopt },
        { "available without flag", offerJson ("update_available", false, false), std::nullopt },
        { "same build", offerJson ("update_available", true, false, edit ("build_number", 18)), std::nullopt },
        { "plain http download", offerJson ("update_available", true, false, edit ("download_url", "http://downloads.example.com/x")), std::nullopt },
        { "private notes link", offerJson ("update_available", true, false, edit ("release_notes_url", "https://10.0.0.1/n")), std::nullopt },
        { "63-digit digest", offerJson ("update_available", true, false, edit ("sha256", goodDigest.dropLastCharacters (1))), std::nullopt },
        { "offer without latest", R"({"ok":true,"reason":"update_available","update_available":true})", std::nullopt },
        { "not JSON", "<html>", std::nullopt },
        { "not an object", "[1,2]", std::nullopt },
        { "200,000 nested arrays", juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000), std::nullopt },
        { "nesting behind a single-quoted string", "{\"ok\": true, \"x\": '\"', \"y\": " + juce::String::repeatedString ("[", 200000), std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto answer = parseAppUpdateResponse (c.body, 18);
        // Must come before the kind is compared: once both sides are known to agree, a present
        // answer means c.kind can be dereferenced.
        ASSERT_EQ (answer.has_value(), c.kind.has_value()) << c.name;
        if (answer)
        {
            EXPECT_EQ (answer->kind, *c.kind) << c.name;
        }
    }

    const auto answer = parseAppUpdateResponse (offerJson ("update_available", true, false), 18);
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->reason, "update_available");
    EXPECT_EQ (answer->latestVersion, "1.3.0");
    EXPECT_EQ (answer->latestBuildNumber, 19);
    ASSERT_TRUE (answer->releasedAt);
    EXPECT_EQ (answer->releasedAt->toMilliseconds(), juce::Time::fromISO8601 ("2026-11-02T10:00:00Z").toMilliseconds());
    EXPECT_EQ (answer->fileSizeBytes, std::optional<int64_t> (123456789012));

    // The date and the size are optional extras. An unreadable date or a null size leaves its
    // field empty and the offer stands, whereas a bad digest or notes link rejects the whole
    // answer.
    const auto odd = parseAppUpdateResponse (offerJson ("update_available", true, false, [] (juce::DynamicObject& latest)
    {
        latest.setProperty ("released_at", "last tuesday");
        latest.setProperty ("file_size_bytes", juce::var());
    }), 18);
    ASSERT_TRUE (odd);
    EXPECT_FALSE (odd->releasedAt);
    EXPECT_FALSE (odd->fileSizeBytes);
}

TEST (AppUpdateResponse, TransportOutcomesMapToCheckStatuses)
{
    const auto available = offerJson ("update_available", true, false);
    struct Case
    {
        TransportResult transport;
        AppUpdateCheckStatus status;
    };
    // The body counts after a successful transfer and also for a 404, where a proper
    // "no_visible_release" answer is a normal result and other text is an invalid response. A 500
    // stays a server error even with a valid offer in its body. Failing to connect, timing out and
    // being cancelled are network errors, while a pin mismatch or an oversized answer is a server
    // error. A transport status outside the enum gives an invalid response.
    const Case cases[] = {
        { { TransportStatus::ok, 200, available }, AppUpdateCheckStatus::ok },
        { { TransportStatus::requestFailed, 404, R"({"ok":false,"reason":"no_visible_release"})" }, AppUpdateCheckStatus::ok },
        { { TransportStatus::requestFailed, 404, "Not Found" }, AppUpdateCheckStatus::invalidResponse },
        { { TransportStatus::ok, 200, "{}" }, AppUpdateCheckStatus::invalidResponse },
        { { TransportStatus::requestFailed, 500, available }, AppUpdateCheckStatus::serverError },
        { { TransportStatus::requestFailed, 0, {} }, AppUpdateCheckStatus::serverError },
        { { TransportStatus::responseTooLarge, 200, {} }, AppUpdateCheckStatus::serverError },
        { { TransportStatus::pinMismatch, 0, {} }, AppUpdateCheckStatus::serverError },
        { { TransportStatus::connectFailed, 0, {} }, AppUpdateCheckStatus::networkError },
        { { TransportStatus::timedOut, 0, {} }, AppUpdateCheckStatus::networkError },
        { { TransportStatus::cancelled, 0, {} }, AppUpdateCheckStatus::networkError },
        { { (TransportStatus) 42, 200, available }, AppUpdateCheckStatus::invalidResponse },
    };
    for (const auto& c : cases)
    {
        const auto result = appUpdateResultFromTransport (c.transport, 18);
        EXPECT_EQ (result.status, c.status) << (int) c.transport.status << " " << c.transport.httpStatus;
        // A failed check must carry nothing over from the body. The 500 case has a complete offer,
        // yet its version and link have to be empty and the kind is the default.
        if (result.status != AppUpdateCheckStatus::ok)
        {
            EXPECT_EQ (result.kind, AppUpdateKind::noVisibleRelease);
            EXPECT_TRUE (result.reason.isEmpty() && result.latestVersion.isEmpty() && result.downloadUrl.isEmpty());
        }
    }
}

TEST (AppUpdateMessageTexts, SummaryDetailAndLinksPerResult)
{
    auto offered = [] (AppUpdateKind kind, juce::String version, int build, juce::String notes)
    {
        AppUpdateCheckResult result;
        result.status = AppUpdateCheckStatus::ok;
        result.kind = kind;
        result.latestVersion = version;
        result.latestBuildNumber = build;
        result.downloadUrl = "https://downloads.example.com/x";
        result.releaseNotesUrl = notes;
        return result;
    };

    // With a version and build given, both appear in the texts. The empty notes link only clears
    // its own flag; the download link is still offered.
    const auto available = describeAppUpdateResult (offered (AppUpdateKind::updateAvailable, "1.3.0", 19, ""));
    EXPECT_EQ (available.summary, "Plinova 1.3.0 is available.");
    EXPECT_EQ (available.detail, "Open the secure download page in your browser.");
    EXPECT_EQ (available.title, "Plinova Update Available");
    EXPECT_EQ (available.body, "Plinova 1.3.0 is available.\nBuild 19.");
    EXPECT_TRUE (available.downloadUrlSafe);
    EXPECT_FALSE (available.releaseNotesUrlSafe);
    EXPECT_FALSE (available.required);

    // With no version the wording falls back to "A Plinova update", and with build 0 there is no
    // build line. The body instead says that this build is below the minimum.
    const auto required = describeAppUpdateResult (offered (AppUpdateKind::updateRequired, "", 0, "https://notes.example.com/"));
    EXPECT_EQ (required.summary, "A Plinova update is required.");
    EXPECT_EQ (required.detail, "Download the required update from Plinova's secure download page.");
    EXPECT_EQ (required.title, "Plinova Update Required");
    EXPECT_EQ (required.body, "A Plinova update is required.\nThis build is below the minimum supported build.");
    EXPECT_TRUE (required.releaseNotesUrlSafe);
    EXPECT_TRUE (required.required);

    // Sets a usable download link every time, so the checks below prove that the link is dropped
    // when there is nothing to offer.
    auto plain = [] (AppUpdateCheckStatus status, AppUpdateKind kind)
    {
        AppUpdateCheckResult result;
        result.status = status;
        result.kind = kind;
        result.downloadUrl = "https://downloads.example.com/x";
        return describeAppUpdateResult (result);
    };
    // The status is looked at before the kind: a network error with the kind updateAvailable still
    // gives the failure text. A kind outside the enum, such as 9, gives that text too, even though
    // the status is ok.
    const std::tuple<AppUpdateCheckStatus, AppUpdateKind, const char*> texts[] = {
        { AppUpdateCheckStatus::ok, AppUpdateKind::upToDate, "Plinova is up to date." },
        { AppUpdateCheckStatus::ok, AppUpdateKind::noVisibleRelease, "No update is available." },
        { AppUpdateCheckStatus::ok, (AppUpdateKind) 9, "Could not check for updates. Try again later." },
        { AppUpdateCheckStatus::networkError, AppUpdateKind::updateAvailable, "Could not check for updates. Try again later." },
        { AppUpdateCheckStatus::serverError, AppUpdateKind::noVisibleRelease, "Could not check for updates. Try again later." },
    };
    for (const auto& [status, kind, summary] : texts)
    {
        const auto message = plain (status, kind);
        EXPECT_EQ (message.summary, summary);
        EXPECT_TRUE (message.detail.isEmpty() && message.body.isEmpty() && message.downloadUrl.isEmpty());
        EXPECT_FALSE (message.downloadUrlSafe || message.releaseNotesUrlSafe || message.required);
    }
}

TEST (AppUpdateDigest, Sha256HexChecks)
{
    // Outer spaces and upper case are accepted, but there must be exactly 64 hex digits: 63 are
    // too few, and "g" is not one.
    EXPECT_TRUE (isSha256Hex (" " + goodDigest.toUpperCase() + " "));
    EXPECT_FALSE (isSha256Hex (goodDigest.dropLastCharacters (1)));
    EXPECT_FALSE (isSha256Hex (goodDigest.replaceCharacter ('f', 'g')));
    // goodDigest is the SHA-256 of "test".
    EXPECT_EQ (verifySha256Hex ("test", " " + goodDigest.toUpperCase()), 0);
    // The result tells the two failures apart: 2 means a well-formed digest that doesn't match the
    // data, 1 means the expected text is not a digest at all, and 0 is a match.
    EXPECT_EQ (verifySha256Hex ("tesT", goodDigest), 2);
    EXPECT_EQ (verifySha256Hex ("test", "abc"), 1);
    // This form takes the length separately. It is 4, without the terminating zero, which would
    // change the hash.
    EXPECT_EQ (verifySha256Hex ("test", 4, goodDigest), 0);
}
} // namespace plinova::update

namespace plinova
{
TEST (SafeExternalHttpsUrl, EdgeCases)
{
    // A user name before the host is refused, but an "@" in the path is fine. Backslashes are
    // refused everywhere, since some URL readers treat them as slashes and would see another host.
    // Numeric addresses are refused even when public, like 8.8.8.8. Names that begin like a
    // private range are refused too: 172.20.example.com fails, while 172.32.example.com passes
    // because that range ends at 172.31. Localhost is matched in any case, with a trailing dot or
    // as a parent domain.
    const std::pair<const char*, bool> urls[] = {
        { "https://downloads.example.com/plinova/1.3.0", true },
        { "HTTPS://downloads.example.com/x", true },
        { "https://downloads.example.com:8443/x", true },
        { "https://downloads.example.com/a@b", true },
        { "  https://downloads.example.com/x \n", true },
        { "https://downloads.example.com/a$(touch${IFS}x)", true }, // opened without a shell
        { "https://172.32.example.com/x", true },
        { "http://downloads.example.com/x", false },
        { "https://user@downloads.example.com/x", false },
        { "https://user:pw@downloads.example.com/x", false },
        { "https://downloads.example.com\\@evil.example/x", false },
        { "https://downloads.example.com/a\\b", false },
        { "https://localhost/x", false },
        { "https://LocalHost./x", false },
        { "https://printer.localhost/x", false },
        { "https://[::1]/x", false },
        { "https://[::1/x", false },
        { "https://0.0.0.0/x", false },
        { "https://127.0.0.1/x", false },
        { "https://192.168.1.20/x", false },
        { "https://8.8.8.8/x", false },
        { "https://10.example.com/x", false },
        { "https://172.20.example.com/x", false },
        { "https://169.254.1.1.example.com/x", false },
        { "https://0x7f000001/x", false },
        { "https://a.0x7f/x", false },
        { "https:///x", false },
        { "https://:443/x", false },
        { "", false },
        { "   ", false },
    };
    for (const auto& [url, safe] : urls)
    {
        EXPECT_EQ (isSafeExternalHttpsUrl (url), safe) << url;
        // The update check must give the same verdict as the general rule for each of these links.
        EXPECT_EQ (update::isSafeUpdateUrl (url), safe) << url;
    }

    // The host keeps its case and loses its port. Square brackets are removed, but the text inside
    // them is returned as it stands, spaces included. A link that is not https gives an empty
    // host.
    EXPECT_EQ (extractHttpsUrlHost ("https://Example.com:8443/a"), "Example.com");
    EXPECT_EQ (extractHttpsUrlHost ("https://[fe80::1]:8443/"), "fe80::1");
    EXPECT_EQ (extractHttpsUrlHost ("https://[ x ]/"), " x ");
    EXPECT_EQ (extractHttpsUrlHost ("https://host?q"), "host");
    EXPECT_EQ (extractHttpsUrlHost ("http://example.com/"), "");
    // Expects the host as extractHttpsUrlHost returns it, so an IPv6 address comes without
    // brackets. A trailing dot alone doesn't make a name local.
    EXPECT_TRUE (isLocalOrPrivateHost ("fe80::1"));
    EXPECT_FALSE (isLocalOrPrivateHost ("example.com."));
}
} // namespace plinova
