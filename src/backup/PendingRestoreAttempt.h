#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The record a start keeps while it applies a pending restore:
// "backup-restore-pending.attempt" beside the marker, naming the marker (by
// the SHA-256 of its bytes), the process and how many starts have begun this
// restore. A start that finds it left by a process that has ended knows the
// restore was begun and never finished (the program was stopped, hung or
// crashed in the middle). Such a restore is tried once more (a power cut is
// no reason to give it up); after that it is given up, so a bundle that stops
// the program cannot stop every later start. A record of another marker
// counts nothing: a new restore is always tried.
class PendingRestoreAttempt
{
public:
    static constexpr int maxAttempts = 2;

    struct Found
    {
        int unfinished = 0;        // earlier starts that began it and ended before it finished
        bool stillRunning = false; // a process that still runs is applying it now
        bool stale = false;        // a record left by the restore of another marker
    };

    static juce::File fileFor (const juce::File& marker);
    // The marker's identity: the SHA-256 of its bytes (empty when unreadable).
    static juce::String identityOf (const juce::File& marker);
    static Found check (const juce::File& marker);
    // Written before anything of the restore is touched, counting this start
    // as attempt `attempt` (1 for the first); false, with the reason in
    // `error`, when it could not be written whole.
    static bool begin (const juce::File& marker, int attempt, juce::String& error);
    static void end (const juce::File& marker);
};
} // namespace plinova
