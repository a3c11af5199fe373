// MainComponent: the message-thread diagnostics log's entries.

#include "app/MainComponent.h"

#include "diagnostics/DiagnosticsLogNames.h"

namespace plinova
{
void MainComponent::logSettingsWrite (const juce::String& key, double lockWaitMs, double totalMs, bool ok)
{
    if (ok && totalMs < 25.0)
        return;
    mainThreadDiagnostics_.logSpan ("settings.write", totalMs,
                                    "result=" + juce::String (ok ? "ok" : "failed") + " lock_wait_ms="
                                        + juce::String (lockWaitMs, 1) + " key=" + sanitiseLogLabel (key, 48));
}
} // namespace plinova
