#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The record a start keeps while it applies a pending restore:
// "backup-restore-pending.attempt" beside the marker, naming the process.
// A start that finds it left by a process that has ended knows the restore
// was begun and never finished (the program was stopped, hung or crashed in
// the middle); that restore is not tried again, so a bundle that stops the
// program cannot stop every later start too.
class PendingRestoreAttempt
{
public:
    enum class Found
    {
        none,          // no earlier start began this restore
        unfinished,    // an earlier start began it and ended before it finished
        stillRunning   // a process that still runs is applying it
    };

    static juce::File fileFor (const juce::File& marker);
    static Found check (const juce::File& marker);
    // Written before anything of the restore is touched; false when it could not be.
    static bool begin (const juce::File& marker);
    static void end (const juce::File& marker);
};
} // namespace plinova
