/*
 * Decides whether a link may be used by looking at its text alone, with no name lookup. The URL's
 * form is checked first, then its host is extracted and matched against local, private and numeric
 * forms.
 */
#include "diagnostics/SafeExternalUrl.h"

namespace plinova
{
namespace
{
// The URL after "https://", cut before its path, query or fragment.
juce::String authorityOf (const juce::String& url)
{
    const auto rest = url.substring (8);
    const int end = rest.indexOfAnyOf ("/?#");
    return end < 0 ? rest : rest.substring (0, end);
}
} // namespace

bool isSafeExternalHttpsUrl (const juce::String& url)
{
    const auto s = url.trim();
    if (s.isEmpty() || s.containsChar ('\\') || ! s.startsWithIgnoreCase ("https://"))
        return false;
    if (authorityOf (s).containsChar ('@'))
        return false;
    // An empty host counts as local, so a URL without one is refused too.
    return ! isLocalOrPrivateHost (extractHttpsUrlHost (s));
}

juce::String extractHttpsUrlHost (const juce::String& url)
{
    if (! url.startsWithIgnoreCase ("https://"))
        return {};
    const auto rest = authorityOf (url);
    // Bracketed IPv6 hosts contain colons, so they are cut at the bracket: "[::1]:443" gives
    // "::1".
    if (rest.startsWithChar ('['))
    {
        const int close = rest.indexOfChar (']');
        return close < 0 ? juce::String() : rest.substring (1, close);
    }
    return rest.upToFirstOccurrenceOf (":", false, false).trim();
}

bool isLocalOrPrivateHost (const juce::String& host)
{
    auto h = host.trim().toLowerCase();
    while (h.endsWithChar ('.'))
        h = h.dropLastCharacters (1);

    if (h.isEmpty() || h == "localhost" || h.endsWith (".localhost") || h == "::1" || h == "0.0.0.0")
        return true;
    // Also catches addresses written as a single number, such as 2130706433 for 127.0.0.1.
    if (h.containsOnly ("0123456789.") && h.containsAnyOf ("0123456789"))
        return true;
    if (h.startsWith ("0x") || h.contains (".0x") || h.containsChar (':'))
        return true;
    for (const char* prefix : { "127.", "10.", "169.254.", "192.168." })
        if (h.startsWith (prefix))
            return true;
    for (int second = 16; second <= 31; ++second)
        if (h.startsWith ("172." + juce::String (second) + "."))
            return true;
    return false;
}
} // namespace plinova
