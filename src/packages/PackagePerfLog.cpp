/*
 * Formats package timings as single log lines and tells a cancelled package operation from a
 * failed one.
 */
#include "packages/PackagePerfLog.h"

namespace plinova
{
juce::String formatPackagePerfLine (const juce::String& operation, const juce::String& phase, double ms,
                                    const juce::String& detail)
{
    auto line = "[package.perf] op=" + operation + " phase=" + phase + " ms=" + juce::String (ms, 3);
    if (detail.isNotEmpty())
        line << " " << detail;
    return line;
}

void logPackagePerf (const juce::String& operation, const juce::String& phase, double ms,
                     const juce::String& detail)
{
    juce::Logger::writeToLog (formatPackagePerfLine (operation, phase, ms, detail));
}

PackagePerfHook makePackagePerfHook (const juce::String& operation)
{
    // The operation name is captured by value, so the hook stays usable after the caller's string
    // is gone.
    return [operation] (const juce::String& phase, double ms, const juce::String& detail)
    { logPackagePerf (operation, phase, ms, detail); };
}

bool isPackageCancellation (const std::shared_ptr<std::atomic<bool>>& cancelFlag, const juce::String& error)
{
    // The flag is tested first, so a cancel counts whatever the error text says; a null flag
    // leaves the decision to the text.
    if (cancelFlag != nullptr && cancelFlag->load())
        return true;
    return error.contains ("canceled") || error.contains ("cancelled");
}
} // namespace plinova
