#pragma once

#include "platform/PinnedHttpsClient.h"

namespace plinova
{
class AppSettingsStore;

// Where the update check asks and which keys its server's chain must carry.
struct UpdateServerConfig
{
    juce::String baseUrl;
    TlsPinPolicy pins;
};

namespace updateSettingsKey
{
inline constexpr const char* baseUrl = "update.baseUrl";
inline constexpr const char* pinnedHost = "update.pinnedHost";
// Three (or more) SHA-256 digests of DER SubjectPublicKeyInfo, 64 hex digits
// each, separated by commas or white space.
inline constexpr const char* pinnedSpkiSha256 = "update.pinnedSpkiSha256";
} // namespace updateSettingsKey

// The maker's update server and its pinned keys, as built in.
UpdateServerConfig builtInUpdateServerConfig();

// The settings over the built-in values: a base URL that is not https, an
// empty host or a pin list with anything but well-formed digests falls back
// to the built-in value of that key.
UpdateServerConfig readUpdateServerConfig (const AppSettingsStore& settings);
} // namespace plinova
