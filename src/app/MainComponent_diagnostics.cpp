// MainComponent: the message-thread diagnostics log's entries.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::installSettingsWriteReporter()
{
    // Runs on whichever thread writes the setting; logSpan is safe from any.
    settings_.timingCallback = makeSettingsWriteReporter ([this] (const juce::String&, double totalMs, const juce::String& detail) {
        mainThreadDiagnostics_.logSpan ("settings.write", totalMs, detail);
    });
}
} // namespace plinova
