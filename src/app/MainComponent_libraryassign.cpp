// MainComponent: one library asset onto one pad, and one file from disk
// imported into the library and put on a pad.

#include "app/MainComponent.h"

#include "import/ImportService.h"
#include "import/pipeline/ImportPerformanceTrace.h"
#include "library/PlaybackMediaResolver.h"
#include "platform/Utf8Text.h"
#include "settings/PadAssignment.h"

namespace plinova
{
// Forwards with quiet off and with no trims and no stats, so failures reach the status bar. The
// two overloads take their arguments in a different order: pad first here, asset id first in the
// other.
bool MainComponent::assignLibraryAssetToSlot (int bankIndex, int slot, const juce::String& assetId)
{
    return assignLibraryAssetToSlot (assetId, bankIndex, slot, false, nullptr, nullptr);
}

// Checks that the asset is ready, resolves it to a playable file, picks a trim hint and hands all
// of it to assignFileToSlot, whose empty result becomes false. trims and stats may both be null.
// quiet silences the status messages here but not the log lines.
bool MainComponent::assignLibraryAssetToSlot (const juce::String& assetId, int bankIndex, int slot, bool quiet,
                                              const AutoTrimSilenceResult* trims, ImportPerformanceTrace* stats)
{
    const auto* asset = mediaLibrary_.findAsset (assetId);
    const juce::String name = asset != nullptr ? asset->title : juce::String();
    const auto shownName = name.isNotEmpty() ? name : assetId;

    // An id the library doesn't know passes this test on purpose of the null check, and is
    // reported by the resolver below as unknown_asset.
    if (asset != nullptr && ! mediaLibrary_.isAssetCuePadReady (assetId))
    {
        if (! quiet)
            showStatusMessage ("Could not assign " + shownName + ": unsupported, corrupt, or too short.");
        juce::Logger::writeToLog ("[library.assign] FAILED assetId=" + assetId
                                  + " reason=too-short durationMs=" + juce::String (asset->duration_ms));
        return false;
    }

    const auto resolved = PlaybackMediaResolver (mediaLibrary_).resolve (assetId);
    if (! resolved.ok)
    {
        juce::String reason = "could not be resolved";
        // A failure other than the two named here keeps the general wording. The text goes through
        // fromUTF8 because it holds a dash written as three UTF-8 bytes.
        if (resolved.failure == ResolveFailure::unknown_asset)
            reason = "is not in the Media Library";
        else if (resolved.failure == ResolveFailure::no_playable_variant)
            reason = juce::String::fromUTF8 ("has no playable file on disk \xe2\x80\x94 re-import the original or remove it from the library");
        if (! quiet)
            showStatusMessage ("\"" + shownName + "\" " + reason + ".");
        juce::Logger::writeToLog ("[library.assign] FAILED assetId=" + assetId
                                  + " reason=" + resolveFailureName ((int32_t) resolved.failure));
        return false;
    }

    const bool autoTrim = settings_.getBool ("cue.autoTrimOnImport", true);
    std::optional<AutoTrimSilenceResult> hint;
    // Trims handed in by the caller win, and the stored row is then not read. If neither source
    // gives a value, the hint stays empty and assignFileToSlot gets no trims from here.
    if (trims != nullptr)
        hint = *trims;
    else if (autoTrim)
    {
        ReadyCueMetaTrims row;
        if (mediaLibrary_.readReadyCueMeta (assetId, row))
            hint = autoTrimFromReadyCueMeta (row);
    }
    if (stats != nullptr)
    {
        // Adds one count per call. With auto trim on, trims from the caller count as precomputed,
        // a stored row as persisted and an empty hint as decoded.
        if (! autoTrim)
            stats->countTrimDisabled();
        else if (trims != nullptr)
            stats->countTrimPrecomputed();
        else if (hint.has_value())
            stats->countTrimPersisted();
        else
            stats->countTrimDecoded();
    }

    // The raw title is passed, not shownName, so an untitled asset arrives with an empty name
    // instead of its id.
    if (! assignFileToSlot (juce::File (resolved.filePath), bankIndex, slot, assetId, name, hint).has_value())
        return false;
    juce::Logger::writeToLog ("[library.assign] assetId=" + assetId + " variant=" + variantKindName ((int32_t) resolved.source)
                              + " bank=" + juce::String (bankIndex) + " slot=" + juce::String (slot));
    return true;
}

// Returns 0 when the pad was assigned, 1 for a missing file, 2 for a failed or too short probe, 3
// for a closed library, 4 when the import gave no asset id, 5 when the import worked but the pad
// assignment didn't, and 6 when writing is blocked. After a 5 the import is not undone here.
int MainComponent::importFileToCuePad (const juce::File& file, int bankIndex, int slot, bool quiet)
{
    if (blockIfNotWritable ("cart.assign_file"))
        return 6;
    if (! file.existsAsFile())
    {
        if (! quiet)
            showStatusMessage ("Could not assign " + file.getFileName() + ": file not found.");
        return 1;
    }
    juce::String failure;
    // The probe comes before the import, so a file rejected here is not added to the library. The
    // limit is inclusive: 0.25 seconds passes, 0.2499 is rejected.
    const double seconds = CueDurationProbe::probeNow (mediaLibrary_.getFormatManager(), file, &failure);
    if (seconds < 0.25)
    {
        juce::Logger::writeToLog ("[cuegrid.import] rejected reason=unsupported-corrupt-or-too-short path="
                                  + escapedText (file.getFullPathName()) + " probeSecs=" + juce::String (seconds, 4));
        if (! quiet)
            showStatusMessage (padAssignRejectedStatus (file, failure));
        return 2;
    }
    if (! mediaLibrary_.isOpen())
    {
        if (! quiet)
            showStatusMessage ("Could not assign " + file.getFileName() + ": Media Library is unavailable.");
        return 3;
    }
    const auto imported = ImportService (mediaLibrary_).importOne (file, {});
    // Success is judged by the asset id, not by the outcome value, which is used only in the log
    // line below.
    if (imported.assetId.isNotEmpty())
        return assignLibraryAssetToSlot (imported.assetId, bankIndex, slot, quiet, nullptr, nullptr) ? 0 : 5;
    juce::Logger::writeToLog ("[cuegrid.import] no asset id path=" + escapedText (file.getFileName())
                              + " outcome=" + juce::String ((int) imported.outcome));
    if (! quiet)
        showStatusMessage ("Could not import " + file.getFileName() + " into the Media Library.");
    return 4;
}
} // namespace plinova
