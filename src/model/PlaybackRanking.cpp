/*
 * Picks the file that plays a media asset and converts kinds and failures between numbers and
 * names. A variant's text becomes a rank through variantKindRank, and resolveFromCandidates casts
 * the winning rank straight to PlaybackSourceKind, so both numberings must stay equal.
 */
#include "model/PlaybackRanking.h"

#include "platform/RegularFile.h"

namespace plinova
{
int32_t variantKindRank (const juce::String& variantType)
{
    if (variantType == "optimized_playback")
        return 1;
    if (variantType == "original_copy")
        return 2;
    if (variantType == "source_reference")
        return 3;
    // An unknown type gets 0, which the ranking loop, starting at 1, passes over.
    return 0;
}

juce::String variantKindName (int32_t kind)
{
    switch (kind)
    {
        case 1: return "optimized_playback";
        case 2: return "original_copy";
        case 3: return "source_reference";
        default: return "none";
    }
}

juce::String resolveFailureName (int32_t failure)
{
    switch (failure)
    {
        // These numbers mirror ResolveFailure and must change with it.
        case 1: return "empty_asset_id";
        case 2: return "unknown_asset";
        case 3: return "no_playable_variant";
        default: return "none";
    }
}

bool playableFileExists (const juce::File& file)
{
    return isRegularFile (file);
}

PlaybackChoice resolveFromCandidates (const std::vector<PlaybackCandidate>& candidates, const FileExistsTest& exists)
{
    PlaybackChoice result;
    // With kinds {2, 1} and the second file missing, rank 1 finds nothing and rank 2 returns the
    // first.
    for (int32_t rank = 1; rank <= 3; ++rank)
    {
        for (const auto& candidate : candidates)
        {
            if (candidate.kind != rank || candidate.path.isEmpty())
                continue;
            if (exists (juce::File (candidate.path)))
            {
                result.ok = true;
                result.filePath = candidate.path;
                result.source = static_cast<PlaybackSourceKind> (rank);
                result.failure = ResolveFailure::none;
                return result;
            }
        }
    }
    // An empty list also ends here, with ok still false.
    result.failure = ResolveFailure::no_playable_variant;
    return result;
}
} // namespace plinova
