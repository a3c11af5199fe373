#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace plinova
{
// What a failure of a Set load leads to.
enum class SetLoadRecovery : int
{
    Normal = 0,          // an ordinary load: the previous Set, else the committed untitled Set
    ReopenPrevious = 1,  // re-opens the previous Set: the committed untitled Set next
    UntitledFallback = 2, // opens the committed untitled Set: recovery stops
    ReadOnlyAfterLockFailure = 3 // opens a Set read-only whose lock could not be taken: recovery stops
};

// What becomes of a finished background read of a switch.
enum class AsyncSetLoadDecision : int
{
    Apply = 0,
    Drop = 1,
    SyncFallback = 2
};

struct AsyncSetLoadFacts
{
    int32_t generation = 0;        // of the result
    int32_t loaderGeneration = 0;  // the loader's current one
    bool shuttingDown = false;
    bool cancelled = false;        // the read reports "Cancelled"
    bool readFailed = false;       // "OpenFailed", "ReadFailed", or no Set found
    bool fileIsPending = false;    // the result's file is the one asked for
};

AsyncSetLoadDecision decideAsyncSetLoadOutcome (const AsyncSetLoadFacts& facts);

// The next load after a failed one.
enum class SetLoadRecoveryStep : int
{
    Stop = 0,          // the committed untitled Set, or a read-only open after a lock failure, failed too
    ReopenPrevious = 1,
    OpenUntitled = 2
};

// previousUsable: the previous Set is not empty, differs from the failed file,
// exists and is not marked deleted.
SetLoadRecoveryStep chooseSetLoadRecovery (SetLoadRecovery recovery, bool previousUsable);

// The Set the start-up route re-opens, in order: a Set just restored from a
// backup, the profile's last Set, the registry's most recently opened Sets,
// the newest Set file in Documents. Candidates that do not exist as files or
// are marked deleted are passed over; none found gives an empty file.
struct StartupCandidates
{
    juce::File restored;
    juce::File profileLastSet;
    juce::Array<juce::File> registryByLastOpened; // most recent first
    juce::Array<juce::File> documentsFiles;       // "*.plinova" directly in Documents, listing order
};

struct StartupCandidateChoice
{
    juce::File file;
    bool restoredUsed = false; // the restored Set was taken (its member is to be cleared)
};

StartupCandidateChoice chooseStartupCandidate (const StartupCandidates& candidates,
                                               const std::function<bool (const juce::File&)>& isMarkedDeleted);

// Local time in the ISO 8601 basic form with milliseconds and the UTC offset
// ("20260612T101112.345+0200", "Z" for a zero offset); empty for 0.
juce::String formatCueUsageTime (int64_t unixMs);
} // namespace plinova
