#include "diagnostics/AppUpdateCheck.h"

namespace plinova
{
namespace
{
juce::File& diagnosticsFolderOverride()
{
    static juce::File folder;
    return folder;
}

bool isPrivateOrLocalHost (const juce::String& host)
{
    const auto h = host.toLowerCase();
    if (h == "localhost" || h.endsWith (".localhost") || h.endsWith (".local") || h.endsWith (".internal"))
        return true;
    if (h.startsWithChar ('['))
        return true; // literal IPv6 addresses are never update hosts

    juce::StringArray parts;
    parts.addTokens (h, ".", {});
    if (parts.size() != 4 || ! h.containsOnly ("0123456789."))
        return false;
    const int a = parts[0].getIntValue(), b = parts[1].getIntValue();
    return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31)
           || (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127) || a >= 224;
}
} // namespace

AppUpdateView describeAppUpdateResult (const AppUpdateCheckResult& result)
{
    AppUpdateView view;
    view.title = result.title.isNotEmpty() ? result.title : juce::String ("Plinova ") + result.latestVersion;
    view.longText = result.longText;
    view.detail = result.detail;
    view.downloadUrl = result.downloadUrl.trim();
    view.releaseNotesUrl = result.releaseNotesUrl.trim();

    if (result.status != AppUpdateCheckResult::answered)
    {
        view.message = "Could not check for updates. Try again later.";
        view.downloadUrl = {};
        view.releaseNotesUrl = {};
        return view;
    }

    switch (result.kind)
    {
        case AppUpdateCheckResult::updateAvailable: view.message = view.title + " is available."; break;
        case AppUpdateCheckResult::updateRequired:
            view.message = view.title + " is required.";
            view.updateRequired = true;
            break;
        case AppUpdateCheckResult::noVisibleRelease: view.message = "No update is available."; break;
        default: view.message = "Plinova is up to date."; break;
    }

    const bool offersUpdate = result.kind == AppUpdateCheckResult::updateAvailable
                              || result.kind == AppUpdateCheckResult::updateRequired;
    view.downloadUsable = offersUpdate && isSafeUpdateUrl (view.downloadUrl);
    view.releaseNotesUsable = offersUpdate && isSafeUpdateUrl (view.releaseNotesUrl);
    return view;
}

bool isSafeUpdateUrl (const juce::String& url)
{
    if (url.isEmpty() || url.length() > 2048 || url != url.trim())
        return false;
    for (auto c : url)
        if (c <= 0x20 || c == 0x7f || c > 0x7e || c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>'
            || c == '`' || c == '{' || c == '}' || c == '|' || c == '^')
            return false;

    if (! url.startsWithIgnoreCase ("https://"))
        return false;

    const auto rest = url.substring (8);
    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
    if (authority.isEmpty() || authority.containsChar ('@'))
        return false;

    const auto host = authority.upToLastOccurrenceOf (":", false, false).isNotEmpty() && ! authority.startsWithChar ('[')
                          ? authority.upToLastOccurrenceOf (":", false, false)
                          : authority;
    if (host.isEmpty() || ! host.containsChar ('.') || host.startsWithChar ('.') || host.endsWithChar ('.')
        || host.startsWithChar ('-'))
        return false;
    if (! host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"))
        return false;
    return ! isPrivateOrLocalHost (host);
}

juce::File diagnosticsFolder()
{
    if (diagnosticsFolderOverride() != juce::File())
        return diagnosticsFolderOverride();
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Plinova Diagnostics");
}

void setDiagnosticsFolderOverride (const juce::File& folder) { diagnosticsFolderOverride() = folder; }
} // namespace plinova
