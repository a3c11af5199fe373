/*
 * Builds the fixed update server settings from constants, converting the pins from hex text to
 * digests on each call.
 */
#include "diagnostics/UpdateServerConfig.h"

namespace plinova
{
namespace
{
constexpr const char* builtInBaseUrl = "https://updates.plinova.app";
// Must stay equal to the host in builtInBaseUrl; change both together.
constexpr const char* builtInPinnedHost = "updates.plinova.app";
// The update server's leaf key, its issuing CA's key and the backup key.
constexpr const char* builtInPins = "a849b1e8f2477859ba461f1e53d54ba852be29293a1d91d44109074a383d940e,"
                                    "200566ece21655f8508f20e1b24808df6792e4d7e1c51b3e6e6a5bf4abaea07d,"
                                    "a99f4dae3ca09eb054c7c9cd9d3ae98e3fca0643096eae44a31abb7e6311f6b1";

std::vector<SpkiDigest> parsePinList (const juce::String& text)
{
    juce::StringArray tokens;
    // The adjacent pin literals join into one string, so the comma ending each one is what keeps
    // the digests apart.
    tokens.addTokens (text, ", \t\r\n", {});
    tokens.removeEmptyStrings();
    std::vector<SpkiDigest> pins;
    for (const auto& token : tokens)
    {
        const auto digest = spkiDigestFromHex (token);
        // One token that does not convert empties the whole list, so a mistyped pin never yields a
        // shorter list.
        if (! digest)
            return {};
        pins.push_back (*digest);
    }
    return pins;
}
} // namespace

UpdateServerConfig builtInUpdateServerConfig()
{
    UpdateServerConfig config;
    config.baseUrl = builtInBaseUrl;
    config.pins.pinnedHost = builtInPinnedHost;
    config.pins.pins = parsePinList (builtInPins);
    config.pins.pinEveryHost = true;
    return config;
}
} // namespace plinova
