/*
 * Picks a playable file for each dropped library asset, and turns the counts of a finished
 * cue-grid drop into user text and log lines. The preparation works only through its arguments: it
 * reads the sources, appends to the caller's list, reports progress after each source and returns
 * its counts. The text functions read a finished tally and change nothing. File drops and asset
 * drops have separate pairs because they derive the "not reached" number differently.
 */
#include "import/LibraryAssetDrop.h"

namespace plinova
{
// Appends to prepared without clearing it, so entries made before a cancel stay there. A cancel is
// noticed between sources and leaves surplus at 0. Example: five sources, target 2, the first not
// ready and the next two ready, gives attempted 3, notReady 1, ready 2 and surplus 2.
PrepareCounts prepareLibraryAssetDrop (int sourceCount, int targetCount, const std::atomic<bool>& cancel,
                                       const std::vector<LibraryAssetDropSource>& sources,
                                       std::vector<LibraryAssetDropPrepared>& prepared,
                                       const LibraryAssetDropProgress& progress, const FileExistsTest& exists)
{
    const FileExistsTest test = exists ? exists : FileExistsTest ([] (const juce::File& f) { return f.existsAsFile(); });
    PrepareCounts counts;
    // Keeps the index inside the vector; a negative count simply runs no iteration.
    sourceCount = std::min (sourceCount, (int) sources.size());
    for (int i = 0; i < sourceCount && ! cancel.load(); ++i)
    {
        // Compares ready entries, not examined ones, so a failed source does not use up a target
        // and a later source can take it.
        if (counts.ready >= targetCount)
        {
            counts.surplus = sourceCount - i;
            break;
        }
        ++counts.attempted;
        const auto& source = sources[(size_t) i];
        LibraryAssetDropPrepared entry;
        entry.assetId = source.assetId;
        entry.title = source.title;
        if (source.known)
        {
            std::vector<PlaybackCandidate> candidates;
            for (const auto& [rank, path] : source.candidates)
                candidates.push_back ({ rank, path });
            const auto choice = resolveFromCandidates (candidates, test);
            entry.playablePath = choice.filePath;
            entry.sourceKind = (int32_t) choice.source;
            entry.failure = choice.ok ? 0 : (int32_t) ResolveFailure::no_playable_variant;
            // An entry can have failure 0 and still not be ready, when a file was found but the
            // source is not cue-pad ready. Test ready, not failure, before using an entry.
            entry.ready = choice.ok && source.cuePadReady;
        }
        else
        {
            entry.failure = (int32_t) ResolveFailure::unknown_asset;
        }
        prepared.push_back (entry);
        ++(entry.ready ? counts.ready : counts.notReady);

        // A source that is not ready leaves the fraction where it was: 3 ready of 4 targets gives
        // 0.75 however many were examined.
        if (progress.fraction != nullptr)
            progress.fraction->store ((double) counts.ready / (double) (targetCount < 2 ? 1 : targetCount));
        if (progress.setStage)
            progress.setStage ("Preparing " + juce::String (counts.ready) + "/" + juce::String (targetCount) + " Cue Pads");
    }
    return counts;
}

namespace
{
    juce::String addedText (int assigned)
    {
        return "Added " + juce::String (assigned) + (assigned == 1 ? " Cue Pad." : " Cue Pads.");
    }

    // The words bring their own leading space and full stop. A count of zero or less adds nothing,
    // which keeps untouched outcomes out of the sentence.
    void appendPart (juce::String& text, int count, const char* words)
    {
        if (count > 0)
            text << " " << count << words;
    }
} // namespace

juce::String describePadDropResult (const CueGridDropTally& t)
{
    auto text = addedText (t.assigned);
    appendPart (text, t.failed, " unsupported/failed.");
    appendPart (text, t.notAudio, " skipped (folders/non-audio).");
    appendPart (text, t.stale, " skipped (target changed).");
    appendPart (text, t.canceled, " canceled.");
    // Both kinds of overflow read the same to the user, so they are summed here; the log line
    // keeps them apart.
    appendPart (text, t.noRoom + t.surplus, " did not fit.");
    if (t.cancelFlag && t.padDropNotReached() > 0)
        text << " Canceled (" << t.padDropNotReached() << " not reached).";
    return text;
}

juce::String padDropDoneLogLine (const CueGridDropTally& t)
{
    juce::String line = "[cgd2b.assign] done assigned=" + juce::String (t.assigned) + " failed=" + juce::String (t.failed)
                        + " notAudio=" + juce::String (t.notAudio) + " stale=" + juce::String (t.stale)
                        + " preflightSurplus=" + juce::String (t.surplus) + " overflow=" + juce::String (t.noRoom);
    // The subtraction can go below zero, so the log clamps it to 0.
    if (t.cancelFlag)
        line << " not_reached=" << std::max (t.padDropNotReached(), 0);
    return line;
}

juce::String describeLibraryAssetDropResult (const CueGridDropTally& t)
{
    auto text = addedText (t.assigned);
    appendPart (text, t.failed, " failed.");
    appendPart (text, t.stale, " skipped (target changed).");
    appendPart (text, t.surplus + t.noRoom, " did not fit.");
    // Shown on every cancel, even with 0 not reached, unlike the file drop text. With total 10,
    // prepared 4 and surplus 0 it says 6.
    if (t.cancelFlag)
        text << " Canceled (" << t.assetDropMissed() << " not reached).";
    return text;
}

juce::String libraryAssetDropDoneLogLine (const CueGridDropTally& t)
{
    juce::String line = "[library.assign.batch] done assigned=" + juce::String (t.assigned) + " failed="
                        + juce::String (t.failed) + " stale=" + juce::String (t.stale) + " surplus="
                        + juce::String (t.surplus) + " overflow=" + juce::String (t.noRoom);
    if (t.cancelFlag)
        line << " not_reached=" << t.assetDropMissed();
    return line;
}
} // namespace plinova
