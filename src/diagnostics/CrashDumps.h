#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
enum class CrashDumpRegistration
{
    registered,
    notAvailable,
    failed
};

// Where crash dumps would go: <app-data>/CrashDumps.
juce::File crashDumpsFolder();

// Crash-dump capture is not available on this system yet: the answer says so
// and nothing is changed.
CrashDumpRegistration registerCrashDumpCapture (const juce::File& folder);
} // namespace plinova
