/*
 * Reads the hot-start settings into a policy held within fixed ranges, and converts its
 * milliseconds to frame counts at a given rate. The conversions don't clamp the milliseconds, so
 * they count on a policy that has been through the clamp.
 */
#include "residency/HotStartPolicy.h"

#include "model/AppSettingsStore.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace plinova
{
HotStartPolicy clampHotStartPolicy (HotStartPolicy policy) noexcept
{
    policy.thresholdSeconds = std::clamp (policy.thresholdSeconds, 1, 86400);
    policy.headMs = std::clamp (policy.headMs, 200, 30000);
    policy.crossfadeMs = std::clamp (policy.crossfadeMs, 1, 200);
    return policy;
}

HotStartPolicy loadHotStartPolicy (const AppSettingsStore& settings)
{
    const HotStartPolicy defaults;
    HotStartPolicy policy;
    policy.enabled = settings.getBool (HotStartPolicy::enabledKey, defaults.enabled);
    policy.thresholdSeconds = settings.getInt (HotStartPolicy::thresholdSecondsKey, defaults.thresholdSeconds);
    policy.headMs = settings.getInt (HotStartPolicy::headMsKey, defaults.headMs);
    policy.crossfadeMs = settings.getInt (HotStartPolicy::crossfadeMsKey, defaults.crossfadeMs);
    // Clamped before the log line, which therefore shows the values in force rather than the
    // stored ones.
    policy = clampHotStartPolicy (policy);

    juce::Logger::writeToLog (juce::String ("[hotstart] policy loaded enabled=") + (policy.enabled ? "true" : "false")
                              + " thresholdSeconds=" + juce::String (policy.thresholdSeconds)
                              + " headMs=" + juce::String (policy.headMs)
                              + " crossfadeMs=" + juce::String (policy.crossfadeMs));
    return policy;
}

int hotStartHeadFramesForDecode (int headMs, double rate) noexcept
{
    if (rate <= 0.0)
        return 1;
    // At least one frame, because decodeHeadBuffer gives no head for a maximum below 1.
    return (int) std::max (headMs / 1000.0 * rate, 1.0);
}

int hotStartHeadFramesForDemotion (int headMs, double rate) noexcept
{
    // The same fallback rate as computeHeadWindow, so head length and trims are measured alike.
    if (rate <= 0.0)
        rate = 48000.0;
    return (int) std::llround (headMs / 1000.0 * rate);
}

int hotStartCrossfadeFrames (int crossfadeMs, double rate) noexcept
{
    if (rate <= 0.0)
        return 1;
    // The cast drops the fraction: 15 ms at 44100 is 661.5, giving 661 frames.
    return (int) std::max (crossfadeMs / 1000.0 * rate, 1.0);
}
} // namespace plinova
