#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
struct BusRouting;
struct ImportRoutingSummary;

// How the routes a package carries fit this machine's output buses.
struct RoutingCompatReport
{
    int status = 0; // 0 ok, 1 warnings, 2 fallback applied
    int affectedBankCount = 0;
    int affectedCueCount = 0;
    int warningCount = 0;  // routes to buses disabled here, headphone requests included
    int fallbackCount = 0; // routes to unknown buses
    bool headphonesRequestedButDisabled = false;

    // The preview's line: "Routing: OK" or "Routing: N issues — …".
    juce::String summaryText() const;
    // The "routing_compat" history detail.
    juce::var toJson() const;
};

// Bus 1 (Headphones) counts as an unknown route target here, as do buses
// outside 0..5; a bus is disabled when it is not enabled or its fit mute
// bit is set.
RoutingCompatReport auditImportRouting (const ImportRoutingSummary& summary, const BusRouting& routing);
} // namespace plinova
