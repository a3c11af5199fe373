#include "diagnostics/CrashDumps.h"

#include "platform/AppDataPaths.h"

namespace plinova
{
juce::File crashDumpsFolder()
{
    return appDataFolder().getChildFile ("CrashDumps");
}

CrashDumpRegistration registerCrashDumpCapture (const juce::File&)
{
    return CrashDumpRegistration::notAvailable;
}
} // namespace plinova
