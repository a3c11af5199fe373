#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The phase timings of one exclusive Set switch, in milliseconds of the
// high-resolution counter. Only the "[set-switch]" log lines read them.
struct SetSwitchTimings
{
    uint64_t generation = 0;
    double dbOpenMs = 0.0;
    double prepareMs = 0.0;
    double modelLoadMs = 0.0;
    double reloadUiMs = 0.0;
    double refreshPadsMs = 0.0;
    double applySessionMs = 0.0;
    double plannerFeedMs = 0.0;
    double gateBindMs = 0.0;
    double fenceMs = 0.0;
    double profileMs = 0.0;
    double v9BackfillMs = 0.0;
    double registryMs = 0.0;
    double cueUsageMs = 0.0;
    double schedulePreloadMs = 0.0;
    double reapPreMs = 0.0;
    double parkRebuildMs = 0.0;
    double readinessRebuildMs = 0.0;
    double startMs = 0.0;
    double feedRegionsMs = 0.0;
    double reapPostMs = 0.0;
    double bankTabsMs = 0.0;
    double panelSetBankMs = 0.0;
    double sidebarMs = 0.0;
    double missingMediaMs = 0.0;
    int32_t pads = 0;
    int32_t binds = 0;
    double hop2Ms = 0.0;
    double mtTurnMaxMs = 0.0;
    uint64_t underrunsAtBegin = 0;
    uint64_t underrunsAtEnd = 0;

    // A new generation with every other field zeroed.
    void beginPass (uint64_t underrunsNow);

    // dbOpen + every phase of the commit (refreshPads, gateBind and fence lie
    // inside other phases and are not added).
    double totalMs() const noexcept;
    // hop2Ms less the commit phases; never below 0.
    double unattributedMs() const noexcept;
    int64_t underrunDelta() const noexcept;

    juce::String totalLine() const;
    juce::String subphaseLine() const;
    // Writes the total and the subphase line.
    void log() const;
};

// The steps of the deferred switch tail, reported in their own line.
struct DeferredTailTimings
{
    double profileMs = 0.0;
    double registryMs = 0.0;
    double sidebarRefreshMs = 0.0;
    double schedulePreloadMs = 0.0;

    juce::String line (uint64_t generation) const;
};
} // namespace plinova
