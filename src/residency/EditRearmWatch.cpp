/*
 * Logs how long a cart's cue takes to become ready again after an edit. The call made after the
 * edit writes the state at once and, if the cue is bound but not warm, stores what identifies it.
 * Each later tick compares those stored values with the runtime and ends the watch when the cue is
 * warm, has been replaced or has taken too long.
 */
#include "residency/EditRearmWatch.h"

#include "residency/PlannerRuntime.h"

namespace plinova
{
namespace
{
    void logEditRearm (const juce::String& text) { juce::Logger::writeToLog ("[L8a edit-rearm] " + text); }
} // namespace

bool EditRearmWatch::isWarm (ReadinessBadge badge) noexcept
{
    return badge == ReadinessBadge::HeadReady || badge == ReadinessBadge::StreamArmed || badge == ReadinessBadge::FullReady;
}

void EditRearmWatch::rearm (PlannerRuntime* runtime, int32_t cartId, ReadinessBadge before, bool fed, bool loopChanged,
                            const juce::String& setIdentity, double nowMs)
{
    if (runtime == nullptr)
        return;
    int32_t slotIndex = -1;
    uint64_t cueId = 0;
    const bool bound = runtime->lookupCue (cartId, slotIndex, cueId);
    const auto now = runtime->readinessOf (cartId);

    juce::String changed;
    if (fed)
        changed << "trim,";
    if (loopChanged)
        changed << "loop,";
    // Each part brings its own comma, so "trim,loop," becomes "trim,loop".
    changed = changed.isEmpty() ? juce::String ("none") : changed.dropLastCharacters (1);

    const auto id = juce::String (cartId);
    logEditRearm ("cart=" + id + " changed=" + changed + " residBefore=" + readinessBadgeName (before) + " feedAssign="
                  + (fed ? "1" : "0") + " loopResync=" + (loopChanged ? "1" : "0") + " residAfter=" + readinessBadgeName (now)
                  + " newCue=" + juce::String ((juce::uint64) cueId) + " bound=" + (bound ? "1" : "0") + " urgentRequested=0");

    const bool warm = bound && isWarm (now);
    if (warm)
        logEditRearm ("cart=" + id + " warmedTo=" + readinessBadgeName (now) + " tMs=0.0 (immediate)");

    // A watch of an earlier edit ends here without a line.
    cartId_ = cartId;
    cueId_ = cueId;
    hostGeneration_ = runtime->hostGeneration();
    setIdentity_ = setIdentity;
    startedMs_ = nowMs;
    // An unbound cart has no cue to wait for, and a warm one was already logged above.
    pending_ = bound && ! warm;
}

void EditRearmWatch::poll (PlannerRuntime* runtime, const juce::String& setIdentity, double nowMs)
{
    // Without a runtime the watch stays pending and is judged at the next tick that has one.
    if (! pending_ || runtime == nullptr)
        return;
    const auto id = juce::String (cartId_);
    int32_t slotIndex = -1;
    uint64_t cueId = 0;
    // If any of these differs, the badge would describe another cue than the edited one.
    const bool valid = runtime->lookupCue (cartId_, slotIndex, cueId) && cueId == cueId_
                    && runtime->hostGeneration() == hostGeneration_ && setIdentity == setIdentity_;
    if (! valid)
    {
        logEditRearm ("cart=" + id + " staleDropped (rebound/unbound/set-switch/host-rebuild)");
        pending_ = false;
        return;
    }
    const auto badge = runtime->readinessOf (cartId_);
    const auto elapsed = nowMs - startedMs_;
    // Tested before the timeout, so a cue found warm on a late tick is logged as warmed even after
    // 30 s.
    if (isWarm (badge))
    {
        logEditRearm ("cart=" + id + " warmedTo=" + readinessBadgeName (badge) + " tMs=" + juce::String (elapsed, 1));
        pending_ = false;
    }
    else if (elapsed > timeoutMs)
    {
        logEditRearm ("cart=" + id + " warmTimeout residAfter=" + readinessBadgeName (badge) + " tMs=" + juce::String (elapsed, 1));
        pending_ = false;
    }
}
} // namespace plinova
