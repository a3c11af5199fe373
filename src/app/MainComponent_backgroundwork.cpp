// MainComponent: whether the work the program starts by itself has ended.

#include "app/MainComponent.h"

namespace plinova
{
bool MainComponent::isBackgroundWorkSettled() const
{
    // The start-up route, the Set loads with their later steps and the
    // launch packages' reads.
    if (! startupRouteRun_ || isSetLoadBusy() || deferredTailStepsPending_ > 0 || loadedNoticesPending_ > 0
        || launchPackageReadsPending_ > 0)
        return false;

    // A device started, stopped or failed, its notice not yet handled.
    if (engine_.isDeviceNoticePending())
        return false;

    // The planner host: swapped, built for the device's rate, the next one
    // built ahead, its tiers given for the pads readiness news fed it, and
    // its planner done with what it was given.
    if (plannerRuntime_ != nullptr
        && (plannerPark_.isWaiting() || plannerRuntime_->isHostRateStale() || plannerRuntime_->isSpareBuildPending()
            || plannerTiersDue_ || ! plannerRuntime_->isPlannerIdle()))
        return false;

    // Preloads, heads and lengths, the starts of presses; the disk cache's
    // writes; readiness news.
    if (! preloadWorker_.isIdle() || ! durationProbe_.isIdle() || ! pendingPressReader_.isIdle()
        || sampleCache_.pendingDiskWrites() != 0 || readinessNoticesPending_->load() != 0)
        return false;

    // The Sets list's scan, the worker pools' jobs and the imports (the
    // media of a Set opened from outside).
    if (sidebarAppliedGeneration_ != sidebarDiscoverGeneration_.load())
        return false;
    for (const auto* pool : { &setsListPool_, &storeFinalisePool_, &autoTrimPool_, &tombstonePurgePool_, &missingMediaPool_ })
        if (pool->getNumJobs() != 0)
            return false;
    return ! isImportBusy();
}
} // namespace plinova
