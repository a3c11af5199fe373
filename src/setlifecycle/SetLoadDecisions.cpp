/*
 * Makes the choices around loading a Set and formats one time stamp, changing no state of its own.
 * Two functions work on plain values: what becomes of a finished background read, and what to load
 * after a failure. The start-up choice also asks the file system and the caller's deletion test.
 * In each of them the order of the tests decides the result.
 */
#include "setlifecycle/SetLoadDecisions.h"

namespace plinova
{
AsyncSetLoadDecision decideAsyncSetLoadOutcome (const AsyncSetLoadFacts& facts)
{
    // An outdated result goes before its error is looked at: with generation 3 against the
    // loader's 4, even a failed read is dropped and starts no fallback load.
    if (facts.shuttingDown || facts.generation != facts.loaderGeneration || facts.cancelled)
        return AsyncSetLoadDecision::Drop;
    if (facts.readFailed)
        return AsyncSetLoadDecision::SyncFallback;
    if (facts.fileIsPending)
        return AsyncSetLoadDecision::Apply;
    return AsyncSetLoadDecision::Drop;
}

// Each failure leads one step further, from Normal to the previous Set, then to the untitled one,
// then to Stop, so a chain of failures ends.
SetLoadRecoveryStep chooseSetLoadRecovery (SetLoadRecovery recovery, bool previousUsable)
{
    switch (recovery)
    {
        case SetLoadRecovery::UntitledFallback:
        case SetLoadRecovery::ReadOnlyAfterLockFailure: return SetLoadRecoveryStep::Stop;
        case SetLoadRecovery::Normal:
            return previousUsable ? SetLoadRecoveryStep::ReopenPrevious : SetLoadRecoveryStep::OpenUntitled;
        case SetLoadRecovery::ReopenPrevious: break;
    }
    return SetLoadRecoveryStep::OpenUntitled;
}

StartupCandidateChoice chooseStartupCandidate (const StartupCandidates& candidates,
                                               const std::function<bool (const juce::File&)>& isMarkedDeleted)
{
    auto usable = [&] (const juce::File& f) {
        // With an empty isMarkedDeleted no file counts as marked.
        return f != juce::File() && f.existsAsFile() && ! (isMarkedDeleted && isMarkedDeleted (f));
    };

    if (usable (candidates.restored))
        return { candidates.restored, true };
    if (usable (candidates.profileLastSet))
        return { candidates.profileLastSet, false };
    for (const auto& f : candidates.registryByLastOpened)
        if (usable (f))
            return { f, false };

    juce::File newest;
    juce::Time newestTime;
    for (const auto& f : candidates.documentsFiles)
    {
        if (! usable (f))
            continue;
        const auto modified = f.getLastModificationTime();
        // The first usable file is taken whatever its time; on equal times the one listed earlier
        // stays.
        if (newest == juce::File() || modified > newestTime)
        {
            newest = f;
            newestTime = modified;
        }
    }
    return { newest, false };
}

juce::String formatCueUsageTime (int64_t unixMs)
{
    if (unixMs <= 0)
        return {};
    const juce::Time t (unixMs);
    const auto offsetSeconds = t.getUTCOffsetSeconds();
    juce::String offset ("Z");
    if (offsetSeconds != 0)
    {
        // An offset of -12600 seconds gives 210 minutes and so "-0330".
        const auto minutes = std::abs (offsetSeconds) / 60;
        offset = juce::String (offsetSeconds < 0 ? "-" : "+") + juce::String (minutes / 60).paddedLeft ('0', 2)
                 + juce::String (minutes % 60).paddedLeft ('0', 2);
    }
    return t.formatted ("%Y%m%dT%H%M%S") + "." + juce::String (t.getMilliseconds()).paddedLeft ('0', 3) + offset;
}
} // namespace plinova
