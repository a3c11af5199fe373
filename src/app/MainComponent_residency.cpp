// MainComponent: keeping the cues ready (preload results, duration probes,
// device rate changes, the preload pass), forwarded to the residency
// services it owns.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::handleFullDecodeResult (PreloadWorker::Result&& result)
{
    preloadScheduler_.handleFullDecodeResult (std::move (result));
}

void MainComponent::handleHeadDecodeResult (PreloadWorker::Result&& result)
{
    hotStart_.handleHeadDecodeResult (std::move (result));
}

void MainComponent::handleCueDurationProbeResult (CueDurationProbe::Result&& result)
{
    padResidency_.handleCueDurationProbeResult (result);
}

void MainComponent::handleDeviceSampleRateChanged (double rate)
{
    // Cache, worker and bookkeeping learn the rate; a move of more than 1 Hz
    // clears the preload bookkeeping and the worker's jobs; then a new pass.
    preloadScheduler_.onDeviceStarted (rate);
    previewPlayer_.setDeviceSampleRate (rate);
    if (plannerRuntime_ != nullptr && plannerRuntime_->onDeviceRateChanged (rate))
        parkAndRebuildPlannerHost (true);
    refreshPadButtons();
}

void MainComponent::schedulePreloads()
{
    preloadScheduler_.schedulePreloads();
}

void MainComponent::parkAndRebuildPlannerHost (bool)
{
    // The planner's host comes with the planner's own work.
}

float MainComponent::computeNormalisationGain (float lufs, float truePeak) const
{
    return padResidency_.computeNormalisationGain (lufs, truePeak);
}
} // namespace plinova
