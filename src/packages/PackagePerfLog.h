#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// The timing function the package writers and readers call on their thread.
using PackagePerfHook = std::function<void (const juce::String& phase, double ms, const juce::String& detail)>;

// "[package.perf] op=<operation> phase=<phase> ms=<ms, three decimals>" and,
// when there is one, a space and the detail.
juce::String formatPackagePerfLine (const juce::String& operation, const juce::String& phase, double ms,
                                    const juce::String& detail);
void logPackagePerf (const juce::String& operation, const juce::String& phase, double ms,
                     const juce::String& detail);
PackagePerfHook makePackagePerfHook (const juce::String& operation);

// True when the flag is set or the error text says "canceled" or "cancelled"
// (exact case): completions tell a cancel from a failure with it.
bool isPackageCancellation (const std::shared_ptr<std::atomic<bool>>& cancelFlag, const juce::String& error);
} // namespace plinova
