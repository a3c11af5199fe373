#pragma once

#include "platform/PinnedHttpsClient.h"

namespace plinova
{
// Where the update check asks and which keys its server's chain must carry.
struct UpdateServerConfig
{
    juce::String baseUrl;
    TlsPinPolicy pins;
    // How long connecting (the TLS handshake with it) and each wait for the
    // answer may take.
    int timeoutMs = 8000;
};

// The maker's update server and its pinned keys. Fixed in the program: no
// setting changes where the update check connects or what it trusts, and
// every request the check makes is pinned, whatever its host.
UpdateServerConfig builtInUpdateServerConfig();
} // namespace plinova
