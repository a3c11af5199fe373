/*
 * Imports audio files into the library and reports an outcome for each file it decides. Small
 * batches, serial ones and those for a closed library go through importOne file by file. Larger
 * batches are planned first, then new distinct files are staged by parallel jobs, and
 * decideEntries commits them strictly in input order, as results arrive. A cancel stops the
 * deciding, after which leftover staged files are discarded.
 */
#include "import/ImportService.h"

#include "import/pipeline/AudioFolderScanner.h"
#include "import/pipeline/ParallelStageJobs.h"
#include "platform/OpenedRegularFile.h"
#include "platform/PathKey.h"

#include <map>

namespace plinova
{
namespace
{
    // A regular file that opens for reading, checked as it is read later:
    // a FIFO or a device under the name is never waited for.
    bool isReadableFile (const juce::File& file)
    {
        return OpenedRegularFile::open (file).isOpen();
    }

    // How an entry gets its outcome: `decided` was settled while planning, the other kinds are
    // settled by decideEntries when their turn comes.
    enum PlanKind
    {
        decided = 0,
        inLibrary = 1,
        repeat = 2,
        toStage = 3
    };

    // The plan for one input file, at the same index as in the file list. refIndex points a repeat
    // to the first file with its key. `staged` means the record has arrived, `committed` that it
    // was dealt with, successfully or not.
    struct PlanEntry
    {
        PlanKind kind = decided;
        ImportService::Outcome outcome = ImportService::Outcome::Failed;
        juce::String path;
        juce::String assetId;
        int refIndex = -1;
        bool staged = false;
        bool committed = false;
        MediaLibrary::StagedImport record;
    };
} // namespace

void ImportService::Result::count (const FileOutcome& outcome)
{
    switch (outcome.outcome)
    {
        case Outcome::Imported: ++imported; break;
        case Outcome::Duplicate: ++duplicate; break;
        case Outcome::Unsupported: ++unsupported; break;
        case Outcome::Inaccessible: ++inaccessible; break;
        case Outcome::Failed: ++failed; break;
    }
    // The counters and the list grow together, so the counters add up to the number of files
    // listed.
    files.push_back (outcome);
}

ImportService::FileOutcome ImportService::importOne (const juce::File& file, const juce::String& parentFolderPath)
{
    FileOutcome result;
    result.path = file.getFullPathName();
    if (! isSupportedAudioFile (file))
    {
        result.outcome = Outcome::Unsupported;
        return result;
    }
    if (! isReadableFile (file))
    {
        result.outcome = Outcome::Inaccessible;
        return result;
    }
    // Asked before the import, because afterwards the key would be found for a new file too.
    const bool existed = library_.findAssetBySourcePathKey (canonicalisePathKey (file.getFullPathName())) != nullptr;
    const auto id = library_.importFile (file, parentFolderPath);
    if (id.isEmpty())
        return result;
    result.assetId = id;
    result.outcome = existed ? Outcome::Duplicate : Outcome::Imported;
    return result;
}

ImportService::Result ImportService::importFiles (const juce::Array<juce::File>& files,
                                                  const juce::String& parentFolderPath)
{
    // Nobody else holds this new token, so the batch cannot be canceled from outside.
    return importFiles (files, parentFolderPath, CancelToken::makeNew(), {}, {});
}

ImportService::Result ImportService::importFiles (const juce::Array<juce::File>& files,
                                                  const juce::String& parentFolderPath, const CancelToken& cancel,
                                                  const ProgressFunction& progress)
{
    return importFiles (files, parentFolderPath, cancel, progress, {});
}

ImportService::Result ImportService::importFiles (const juce::Array<juce::File>& files,
                                                  const juce::String& parentFolderPath, const CancelToken& cancel,
                                                  const ProgressFunction& progress, const BatchOptions& options)
{
    Result result;
    const int n = files.size();

    // A single file gains nothing from planning. In this path a repeated file needs no special
    // care, since the first copy is in the library by the time importOne looks up the second.
    if (n < 2 || options.serial || ! library_.isOpen())
    {
        for (int i = 0; i < n && ! cancel.isCanceled(); ++i)
        {
            result.count (importOne (files[i], parentFolderPath));
            if (progress)
                progress ({ i + 1, n, files[i].getFileName() });
        }
        return result;
    }

    // Plan every file here; only new, distinct files go to the stage threads.
    std::vector<PlanEntry> plan;
    plan.reserve ((size_t) n);
    std::vector<int> stageList;
    std::map<juce::String, int> firstIndexByKey;
    // A cancel here leaves the plan shorter than the file list, so later loops go by plan.size().
    for (int i = 0; i < n && ! cancel.isCanceled(); ++i)
    {
        PlanEntry entry;
        entry.path = files[i].getFullPathName();
        const auto key = canonicalisePathKey (entry.path);
        if (! isSupportedAudioFile (files[i]))
            entry.outcome = Outcome::Unsupported;
        else if (! isReadableFile (files[i]))
            entry.outcome = Outcome::Inaccessible;
        else if (library_.findAssetBySourcePathKey (key) != nullptr)
            entry.kind = inLibrary;
        else if (const auto found = firstIndexByKey.find (key); found != firstIndexByKey.end())
        {
            // For new files A, B, A the third entry gets refIndex 0, and only 0 and 1 go to the
            // stage list.
            entry.kind = repeat;
            entry.refIndex = found->second;
        }
        else
        {
            firstIndexByKey.emplace (key, i);
            entry.kind = toStage;
            stageList.push_back (i);
        }
        plan.push_back (std::move (entry));
    }

    // The first entry without a final outcome. It survives between calls of decideEntries, which
    // resume from it.
    size_t nextToDecide = 0;
    auto decideEntries = [&] {
        while (nextToDecide < plan.size() && ! cancel.isCanceled())
        {
            auto& entry = plan[nextToDecide];
            switch (entry.kind)
            {
                case inLibrary:
                {
                    // Goes through importOne again rather than trusting the plan, as the file or
                    // the library may have changed since.
                    const auto one = importOne (files[(int) nextToDecide], parentFolderPath);
                    entry.outcome = one.outcome;
                    entry.assetId = one.assetId;
                    break;
                }
                case repeat:
                {
                    const auto& earlier = plan[(size_t) std::max (entry.refIndex, 0)];
                    // The first copy has a lower index and is therefore decided by now. Its
                    // failure carries over, since a repeat was never staged itself.
                    const bool usable = entry.refIndex >= 0 && (size_t) entry.refIndex < nextToDecide
                                        && earlier.assetId.isNotEmpty()
                                        && (earlier.outcome == Outcome::Imported || earlier.outcome == Outcome::Duplicate);
                    entry.outcome = usable ? Outcome::Duplicate : Outcome::Failed;
                    if (usable)
                        entry.assetId = earlier.assetId;
                    break;
                }
                case toStage:
                {
                    // Stopping here keeps the order: if entry 2 is staged before entry 0, it waits
                    // until 0 and 1 are decided, and the call that brings the missing result then
                    // decides them all.
                    if (! entry.staged)
                        return; // its staged result has not arrived yet
                    if (entry.record.ok)
                    {
                        // Must precede the commit, which puts the key in the library and would
                        // make each new file look like a duplicate.
                        const bool existed = library_.findAssetBySourcePathKey (entry.record.sourcePathKey) != nullptr;
                        const auto id = library_.commitStagedImport (entry.record);
                        entry.outcome = id.isNotEmpty() ? (existed ? Outcome::Duplicate : Outcome::Imported) : Outcome::Failed;
                        entry.assetId = id;
                        if (id.isEmpty())
                            MediaLibrary::discardStagedImport (entry.record); // whatever the commit left
                        entry.record.ok = false;
                        entry.record.ownsFiles = false;
                    }
                    else
                    {
                        MediaLibrary::discardStagedImport (entry.record);
                        entry.outcome = Outcome::Failed;
                    }
                    // Set after a failure too, so the clean-up at the end passes over this record.
                    entry.committed = true;
                    break;
                }
                case decided:
                    break;
            }
            result.count ({ entry.outcome, entry.path, entry.assetId });
            // Raised before the progress call, which therefore reports 1 for the first file and n
            // for the last.
            ++nextToDecide;
            if (progress)
                progress ({ (int) nextToDecide, n, files[(int) nextToDecide - 1].getFileName() });
        }
    };

    ParallelStageOptions stageOptions;
    stageOptions.workerCount = options.workerCount;
    stageOptions.queuedJobLimit = options.queuedJobLimit;
    stageOptions.heldResultLimit = 0;
    stageOptions.serial = false;

    if (! stageList.empty() && ! cancel.isCanceled())
        runParallelStageJobs (
            (int) stageList.size(), cancel, stageOptions,
            [&] (int k) { return library_.stageImport (files[stageList[(size_t) k]], parentFolderPath, cancel); },
            [&] (int k, MediaLibrary::StagedImport&& staged) {
                // k counts within the stage list, not the files: with a list of 0 and 3, job 1
                // belongs to entry 3.
                auto& entry = plan[(size_t) stageList[(size_t) k]];
                entry.record = std::move (staged);
                entry.staged = true;
                decideEntries();
            },
            {});
    // Decides what no staged result triggered, such as a batch with nothing to stage. After a
    // cancel it does nothing.
    decideEntries();

    // Results a cancel left behind.
    for (auto& entry : plan)
        if (entry.kind == toStage && ! entry.committed
            && (entry.record.assetFolder.exists() || entry.record.stagedFile.exists()))
            MediaLibrary::discardStagedImport (entry.record);
    // After a cancel the result lists only the files decided before it, so it can be shorter than
    // the input.
    return result;
}
} // namespace plinova
