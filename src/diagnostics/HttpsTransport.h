#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The update check's HTTPS client. Stand-in: holds no worker and sends
// nothing until the update check is built.
class HttpsTransport
{
public:
    HttpsTransport() = default;
    ~HttpsTransport() { cancelPending(); }

    void cancelPending() {}
};
} // namespace plinova
