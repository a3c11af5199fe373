/*
 * Plans a deck drop and later puts its results in order. planDeckDrop sorts the files into those
 * the library has, those to stage and repeats of a staged one, and returns the staging work. Once
 * the job ids are filled in, orderDeckDropAssets walks the same entries to rebuild the drop order,
 * whatever order the jobs finished in. The remaining functions word the log and status lines.
 */
#include "import/DeckDropImport.h"

#include "library/MediaAsset.h"
#include "platform/PathKey.h"

namespace plinova
{
KnownSourcePaths makeKnownSourcePaths (const std::vector<MediaAsset>& assets)
{
    KnownSourcePaths known;
    // Assets without a key are left out, and emplace keeps the first asset when two share a key.
    known.reserve (assets.size());
    for (const auto& asset : assets)
        if (asset.source_path_key.isNotEmpty())
            known.emplace (asset.source_path_key.toStdString(), asset.id);
    return known;
}

std::vector<ImportStageWorkItem> planDeckDrop (DeckDeliveryState& state, const deckdrop::Candidates& candidates,
                                               const KnownSourcePaths& known)
{
    std::vector<ImportStageWorkItem> items;
    // Canonical key to job index, for the files of this drop that already have a job.
    std::unordered_map<std::string, int32_t, SeededStringHash> jobByKey;
    int32_t alreadyInLibrary = 0;
    state.entries.clear();
    state.entries.reserve ((size_t) candidates.fileCount());

    for (const auto& group : candidates.groups)
    {
        for (const auto& file : group.files)
        {
            DeckDropEntry entry { file, group.folderRoot, {}, -1, -1 };
            auto key = canonicalisePathKey (file.getFullPathName()).toStdString();
            // The library is asked first, so a file it already holds never gets a job, however
            // often it was dropped. Dropping A, B, A with B in the library gives A job 0, B its
            // asset id and the second A duplicateOfJob 0, with one work item returned.
            if (const auto found = known.find (key); found != known.end())
            {
                entry.existingAssetId = found->second;
                ++alreadyInLibrary;
            }
            else if (const auto seen = jobByKey.find (key); seen != jobByKey.end())
            {
                entry.duplicateOfJob = seen->second;
            }
            else
            {
                // The index is the item's place in the returned list and in jobAssetIds; the two
                // must keep the same order and length.
                entry.jobIndex = (int32_t) items.size();
                jobByKey.emplace (std::move (key), entry.jobIndex);
                items.push_back ({ file, group.folderRoot });
            }
            state.entries.push_back (std::move (entry));
        }
    }

    state.filesFound = (int32_t) state.entries.size();
    state.limitReached = candidates.limitReached;
    // Counts only files the library held beforehand. Repeats within the drop wait for
    // orderDeckDropAssets, as their outcome depends on the job they repeat.
    state.tally.duplicate = alreadyInLibrary;
    state.tally.unsupported = candidates.unsupported;
    state.jobAssetIds.clearQuick();
    // One empty id per job gives jobCount() its value and each job a place to store its id.
    for (size_t i = 0; i < items.size(); ++i)
        state.jobAssetIds.add ({});
    return items;
}

// Adds to the tally as it goes, so it must run once per drop, after the jobs have stored their
// ids. In the A, B, A example with A committed as "x", the result is "x", B's id, "x", and
// duplicate rises from 1 to 2.
juce::StringArray orderDeckDropAssets (DeckDeliveryState& state)
{
    juce::StringArray ordered;
    const auto jobs = state.jobCount();
    for (const auto& entry : state.entries)
    {
        if (entry.existingAssetId.isNotEmpty())
        {
            ordered.add (entry.existingAssetId);
        }
        else if (entry.duplicateOfJob >= 0 && entry.duplicateOfJob < jobs)
        {
            const auto& id = state.jobAssetIds[entry.duplicateOfJob];
            if (id.isNotEmpty())
            {
                ++state.tally.duplicate;
                ordered.add (id);
            }
            else
            {
                ++state.tally.failed;
            }
        }
        else if (entry.jobIndex >= 0 && entry.jobIndex < jobs && state.jobAssetIds[entry.jobIndex].isNotEmpty())
        {
            ordered.add (state.jobAssetIds[entry.jobIndex]);
        }
    }
    return ordered;
}

juce::String deckDropLogLine (const juce::String& label, const LibraryImportTally& tally, int32_t notReached, bool canceled,
                              bool limitReached)
{
    return "[deck.drop] " + label + " async imported=" + juce::String (tally.imported) + " duplicate="
           + juce::String (tally.duplicate) + " unsupported=" + juce::String (tally.unsupported) + " inaccessible="
           + juce::String (tally.inaccessible) + " failed=" + juce::String (tally.failed) + " not_reached="
           + juce::String (notReached) + (canceled ? " canceled=1" : "") + (limitReached ? " limitReached=1" : "");
}

juce::String deckDropStatus (const juce::String& label, const DeckDeliveryState& state, bool canceled)
{
    const juce::String limit = state.limitReached ? " - scan limit reached" : "";
    // The full tally is worded only when audio files were found; otherwise the line mentions just
    // the unsupported items, if there were some.
    if (state.filesFound > 0)
        return describeImportTally (label, state.tally) + (canceled ? " - canceled" : "") + limit;
    return label + ": no supported audio files"
           + (state.tally.unsupported > 0 ? " (" + juce::String (state.tally.unsupported) + " unsupported)." : juce::String ("."))
           + limit;
}

juce::String deckPlaylistAddFailedText (int count)
{
    return "Couldn't add " + juce::String (count) + (count == 1 ? " track" : " tracks") + " to the Deck Playlist - please try again.";
}
} // namespace plinova
