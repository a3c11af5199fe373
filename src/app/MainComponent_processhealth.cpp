// MainComponent: the host memory profile's budget choice and the process
// statistics of the status bar.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::setCacheBudgetPercent (int percent)
{
    const int clamped = clampCacheBudgetPercent (percent);
    settings_.setInt ("performance.cacheBudgetPercent", clamped);
    hostProfiler_.setBudgetPercent (clamped);
    hostProfiler_.refresh();
    schedulePreloads();

    const auto budgetMb = (juce::int64) (copyHostCapabilities (hostProfiler_).sampleCacheBudgetBytes / 1048576u);
    showStatusMessage (clamped == 0 ? "Cache budget: Automatic (" + juce::String (budgetMb) + " MB)"
                                    : "Cache budget: " + juce::String (clamped) + "% (" + juce::String (budgetMb) + " MB)");
}

void MainComponent::sampleProcessStats()
{
    processStats_.sample();
}
} // namespace plinova
