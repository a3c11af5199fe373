/*
 * Holds the measurements of a Set switch and formats them as log lines. beginPass must come first,
 * because it clears the previous pass; the phase fields and underrunsAtEnd are then filled in, and
 * log writes both lines from whatever they hold. A phase that was not timed prints as 0.00. The
 * deferred tail has its own struct and line, joined to the pass by the generation number.
 */
#include "setlifecycle/SetSwitchTimings.h"

namespace plinova
{
namespace
{
juce::String ms (double value) { return juce::String (value, 2); }
} // namespace

void SetSwitchTimings::beginPass (uint64_t underrunsNow)
{
    // Saved first because the reset below also zeroes generation: 4 becomes 5, not 1.
    const auto next = generation + 1;
    *this = {};
    generation = next;
    underrunsAtBegin = underrunsNow;
}

double SetSwitchTimings::totalMs() const noexcept
{
    return dbOpenMs + prepareMs + modelLoadMs + reloadUiMs + applySessionMs + plannerFeedMs + profileMs + v9BackfillMs
           + registryMs + cueUsageMs + schedulePreloadMs;
}

double SetSwitchTimings::unattributedMs() const noexcept
{
    // dbOpenMs is taken out of the total before comparing with hop2Ms. With hop2Ms 50, a total of
    // 60 and dbOpenMs 20, the result is 50 - 40 = 10; with hop2Ms 30 it is 0.
    return juce::jmax (0.0, hop2Ms - (totalMs() - dbOpenMs));
}

int64_t SetSwitchTimings::underrunDelta() const noexcept
{
    // Converted to signed before subtracting, so an end count below the start gives a negative
    // number instead of wrapping.
    return (int64_t) underrunsAtEnd - (int64_t) underrunsAtBegin;
}

juce::String SetSwitchTimings::totalLine() const
{
    // The nested phases are printed too, so adding up the printed phases can exceed the ms value.
    return "[set-switch] gen=" + juce::String ((juce::int64) generation) + " phase=total ms=" + ms (totalMs())
           + " dbOpen=" + ms (dbOpenMs) + " prepare=" + ms (prepareMs) + " modelLoad=" + ms (modelLoadMs)
           + " reloadUI=" + ms (reloadUiMs) + " refreshPads=" + ms (refreshPadsMs) + " applySession=" + ms (applySessionMs)
           + " plannerFeed=" + ms (plannerFeedMs) + " gateBind=" + ms (gateBindMs) + " fence=" + ms (fenceMs)
           + " profile=" + ms (profileMs) + " v9Backfill=" + ms (v9BackfillMs) + " registry=" + ms (registryMs)
           + " cueUsage=" + ms (cueUsageMs) + " schedulePreload=" + ms (schedulePreloadMs) + " pads=" + juce::String (pads)
           + " binds=" + juce::String (binds) + " hop2Ms=" + ms (hop2Ms) + " unattributedMs=" + ms (unattributedMs())
           + " mtTurnMaxMs=" + ms (mtTurnMaxMs) + " underrunDelta=" + juce::String ((juce::int64) underrunDelta());
}

juce::String SetSwitchTimings::subphaseLine() const
{
    // The figures in parentheses break down the phase before them; gateBindMs appears here as
    // "bind".
    return "[set-switch] gen=" + juce::String ((juce::int64) generation) + " subphase plannerFeed=" + ms (plannerFeedMs)
           + " (reapPre=" + ms (reapPreMs) + " parkRebuild=" + ms (parkRebuildMs) + " readinessRebuild="
           + ms (readinessRebuildMs) + " bind=" + ms (gateBindMs) + " start=" + ms (startMs) + " feedRegions="
           + ms (feedRegionsMs) + " reapPost=" + ms (reapPostMs) + " fence=" + ms (fenceMs) + ") reloadUI="
           + ms (reloadUiMs) + " (bankTabs=" + ms (bankTabsMs) + " panelSetBank=" + ms (panelSetBankMs)
           + " refreshPads=" + ms (refreshPadsMs) + " sidebar=" + ms (sidebarMs) + " missingMedia=" + ms (missingMediaMs)
           + ")";
}

void SetSwitchTimings::log() const
{
    juce::Logger::writeToLog (totalLine());
    juce::Logger::writeToLog (subphaseLine());
}

juce::String DeferredTailTimings::line (uint64_t generation) const
{
    return "[set-switch] deferred gen=" + juce::String ((juce::int64) generation) + " profileMs=" + ms (profileMs)
           + " registryMs=" + ms (registryMs) + " sidebarRefreshMs=" + ms (sidebarRefreshMs)
           + " schedulePreloadMs=" + ms (schedulePreloadMs);
}
} // namespace plinova
