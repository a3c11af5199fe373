#pragma once

#include "import/DeckDropCandidates.h"
#include "import/LibraryImportTally.h"
#include "import/SourceKeyHash.h"
#include "import/pipeline/StageMediaImportsParallel.h"

#include <atomic>
#include <unordered_map>
#include <vector>

namespace plinova
{
struct MediaAsset;

// One audio file of a deck drop, in drop order.
struct DeckDropEntry
{
    juce::File file;
    juce::String folderRoot;      // the dropped folder it was found in; "" for a loose file
    juce::String existingAssetId; // the asset that already holds it; "" when none
    int32_t jobIndex = -1;        // its staging job; -1 when none
    int32_t duplicateOfJob = -1;  // the job of an earlier entry with the same key; -1 when none
};

// Canonical source path key to the asset id, taken on the message thread.
using KnownSourcePaths = std::unordered_map<std::string, juce::String, SeededStringHash>;
KnownSourcePaths makeKnownSourcePaths (const std::vector<MediaAsset>& assets);

// One deck drop, shared by its worker job and its drain turns. The job
// writes the entries, the job list's size, the counts it knows and then
// scanDone; drains read them only once scanDone is set.
struct DeckDeliveryState
{
    LibraryImportTally tally;
    std::vector<DeckDropEntry> entries;
    juce::StringArray jobAssetIds; // "" until the job's file is committed
    int32_t delivered = 0;
    int32_t filesFound = 0;
    bool limitReached = false;
    std::atomic<bool> scanDone { false };
    bool stagingFailed = false;

    int32_t jobCount() const noexcept { return (int32_t) jobAssetIds.size(); }
};

// The job's de-duplication: fills the state's entries, counts, and job list
// (all "" ids) from the candidates and returns the staging work, one item per
// job. Does not set scanDone.
std::vector<ImportStageWorkItem> planDeckDrop (DeckDeliveryState& state, const deckdrop::Candidates& candidates,
                                               const KnownSourcePaths& known);

// The finish: the asset ids to hand to the deck in drop order. A repeat of a
// committed job counts as duplicate, a repeat of a failed one as failed.
juce::StringArray orderDeckDropAssets (DeckDeliveryState& state);

// "[deck.drop] <label> async imported=... not_reached=..." with its suffixes.
juce::String deckDropLogLine (const juce::String& label, const LibraryImportTally& tally, int32_t notReached, bool canceled,
                              bool limitReached);
// The final status line of a drop.
juce::String deckDropStatus (const juce::String& label, const DeckDeliveryState& state, bool canceled);
// "Couldn't add N track(s) to the Deck Playlist - please try again."
juce::String deckPlaylistAddFailedText (int count);
} // namespace plinova
