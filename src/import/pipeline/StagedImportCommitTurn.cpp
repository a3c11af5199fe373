/*
 * Moves a batch of staged files from the queue into the library and keeps the tally. Each item
 * takes the first case that fits: not staged, source already in the library, committed, or
 * refused. The library is asked again for every item just before its commit, so the answer
 * reflects what earlier items changed.
 */
#include "import/pipeline/StagedImportCommitTurn.h"

#include "import/pipeline/BoundedStagedImportQueue.h"
#include "library/MediaLibrary.h"
#include "platform/Utf8Text.h"

namespace plinova
{
int commitStagedImportTurn (MediaLibrary& library, BoundedStagedImportQueue& queue, int maxItems,
                            const std::vector<int>& duplicatesPerJob, LibraryImportTally& tally,
                            const std::function<void (int job, const juce::String& assetId, bool committed)>& onAsset)
{
    auto batch = queue.popBatch (maxItems);
    for (auto& item : batch)
    {
        const int job = item.index;
        // With 2 repeats an unreadable file adds 3 to inaccessible, while a committed one adds 1
        // to imported and 2 to duplicate.
        const int repeats = job >= 0 && job < (int) duplicatesPerJob.size() ? duplicatesPerJob[(size_t) job] : 0;
        if (! item.staged.ok)
        {
            tally.inaccessible += repeats + 1;
            // A cancelled item is still counted as inaccessible; it just leaves no log line.
            if (const auto& reason = item.staged.rejectionReason; reason.isNotEmpty() && reason != "cancelled")
                juce::Logger::writeToLog ("[library.import] inaccessible " + escapedText (item.staged.sourcePath) + " - "
                                          + escapedText (reason));
            MediaLibrary::discardStagedImport (item.staged);
        }
        else if (const auto* existing = library.findAssetBySourcePathKey (item.staged.sourcePathKey))
        {
            tally.duplicate += repeats + 1;
            // Copied out so that onAsset does not depend on a pointer into the library.
            const auto existingId = existing->id;
            MediaLibrary::discardStagedImport (item.staged);
            if (onAsset)
                onAsset (job, existingId, false);
        }
        else if (const auto id = library.commitStagedImport (item.staged); id.isNotEmpty())
        {
            ++tally.imported;
            tally.duplicate += repeats;
            if (onAsset)
                onAsset (job, id, true);
        }
        else
        {
            tally.failed += repeats + 1;
            // Listed once, even when failed grows by more than one.
            tally.rejectedFiles.add (item.staged.sourcePath);
            MediaLibrary::discardStagedImport (item.staged);
        }
    }
    return (int) batch.size();
}
} // namespace plinova
