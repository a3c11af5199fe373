/*
 * Imports a Stinger bank in three steps: begin picks the source files, stage has the library
 * prepare each one, and finish commits them and builds the Bank and Carts. The worker function
 * chains these steps, passing the stage result from the job to the callback that finishes it.
 * Staged media belongs to the import until it is committed, so the paths that give up discard it.
 * The prepared Bank is only returned; adding it to the set is left to the caller.
 */
#include "packages/RurStingerHostImport.h"

#include "model/SetModel.h"
#include "packages/PackageWorker.h"
#include "platform/PathKey.h"

#include <memory>

namespace plinova
{
namespace rurStingerImportDetail
{
// Used both when sources are collected and when buttons look up their asset. The two sides must
// build keys the same way, or a button would not find its registered media.
juce::String sourceKey (const juce::File& file) { return canonicalisePathKey (file.getFullPathName()); }

// Also receives default entries, for sources whose staging never delivered a result.
void discardAll (std::vector<MediaLibrary::StagedImport>& staged)
{
    for (auto& s : staged)
        MediaLibrary::discardStagedImport (s);
}
} // namespace rurStingerImportDetail

RurStingerHostImportStart beginRurStingerBankHostImport (const SetModel& setModel,
                                                         const RurStingerHostImportRequest& request)
{
    RurStingerHostImportStart start;
    // Checked before any media is copied, and again in the finish step.
    if (! setModel.canAddBanks (1))
    {
        start.status = RurStingerImportStatus::bankLimit;
        return start;
    }
    auto collected = collectRurStageSources (request.bankFile.buttons, request.layout.placements,
                                             request.resolution.resolved, rurStingerImportDetail::sourceKey);
    if (collected.sources.empty())
    {
        start.status = RurStingerImportStatus::nothingToImport;
        return start;
    }
    start.sources = std::move (collected.sources);
    start.fileByNumber = std::move (collected.fileByNumber);
    return start;
}

RurStingerHostStageResult stageRurStingerBankHostImportMedia (const MediaLibrary& library,
                                                              const RurStingerHostImportStart& start,
                                                              const CancelToken& cancel,
                                                              const std::function<void (int, int)>& onProgress,
                                                              const std::function<bool()>& shouldCancel)
{
    RurStingerHostStageResult result;
    result.status = start.status;
    if (result.status != RurStingerImportStatus::ok)
        return result;

    // Joins the token and the optional hook into one test. It holds copies of both, so the token
    // built from it below does not depend on this function's parameters.
    const auto stopNow = [cancel, shouldCancel] { return cancel.isCanceled() || (shouldCancel && shouldCancel()); };
    if (stopNow())
    {
        result.status = RurStingerImportStatus::canceled;
        return result;
    }

    const int count = static_cast<int> (start.sources.size());
    // One entry per source, sized up front so that each result lands at its source's index. The
    // finish step pairs the two lists by that index.
    result.staged.assign (start.sources.size(), MediaLibrary::StagedImport {});
    ParallelStageOptions options;
    options.workerCount = 0;
    options.serial = true;
    const CancelToken stageCancel { std::function<bool()> (stopNow) };
    // The job runner gets the plain token, while each library call gets the joined one, so a
    // cancel from the hook can reach a file that is being staged.
    result.stats = runParallelStageJobs (
        count, cancel, options,
        [&] (int i) { return library.stageImport (start.sources[static_cast<size_t> (i)], {}, stageCancel); },
        [&] (int i, MediaLibrary::StagedImport&& staged) { result.staged[static_cast<size_t> (i)] = std::move (staged); },
        [&] (int done, int total) {
            if (onProgress)
                onProgress (done, total);
        });

    // Tested again after the run because a cancel may arrive when the last file is already staged.
    // The whole batch is then dropped, including entries that succeeded.
    if (cancel.isCanceled() || result.stats.cancelled || (shouldCancel && shouldCancel()))
    {
        rurStingerImportDetail::discardAll (result.staged);
        result.status = RurStingerImportStatus::canceled;
    }
    return result;
}

// Consumes the stage result: each staged entry is either committed to the library or discarded.
// Cancel and the bank limit are tested before the first commit, so stopping there leaves the
// library as it was.
RurStingerHostPreparedImport finishRurStingerBankHostImport (const SetModel& setModel, MediaLibrary& library,
                                                             const RurStingerHostImportRequest& request,
                                                             const RurStingerHostImportStart& start,
                                                             RurStingerHostStageResult& stageResult,
                                                             const CancelToken& cancel)
{
    using namespace rurStingerImportDetail;
    RurStingerHostPreparedImport prepared;
    prepared.status = stageResult.status;
    if (prepared.status != RurStingerImportStatus::ok)
        return prepared;
    if (cancel.isCanceled())
    {
        discardAll (stageResult.staged);
        prepared.status = RurStingerImportStatus::canceled;
        return prepared;
    }
    // The set may have gained banks while the media was being staged.
    if (! setModel.canAddBanks (1))
    {
        discardAll (stageResult.staged);
        prepared.status = RurStingerImportStatus::bankLimit;
        return prepared;
    }

    std::map<juce::String, juce::String> assetByKey;
    const size_t registrable = std::min (stageResult.staged.size(), start.sources.size());
    for (size_t i = 0; i < registrable; ++i)
    {
        // A source that failed to stage or commit does not end the import; only the buttons that
        // use it get no Cart.
        auto& staged = stageResult.staged[i];
        if (! staged.ok)
        {
            MediaLibrary::discardStagedImport (staged);
            continue;
        }
        const auto assetId = library.commitStagedImport (staged);
        if (assetId.isEmpty())
        {
            MediaLibrary::discardStagedImport (staged);
            continue;
        }
        // The library may answer with an id other than the staged one. Only an id that matches is
        // listed as new, because the listed ids are removed again if no Cart can be built.
        if (assetId == staged.assetId)
            prepared.newAssetIds.add (assetId);
        const auto& source = start.sources[i];
        assetByKey[sourceKey (source)] = assetId;
        // Maps the library's playable path back to the path the media came from.
        if (const auto playable = library.getPlayableFilePath (assetId); playable.isNotEmpty())
            prepared.pathMap[playable] = source.getFullPathName();
    }
    // Anything staged past the sources is not ours to register.
    for (size_t i = registrable; i < stageResult.staged.size(); ++i)
        MediaLibrary::discardStagedImport (stageResult.staged[i]);
    // Counts distinct source keys, so two sources with the same key count once.
    prepared.registeredSourceCount = static_cast<int> (assetByKey.size());

    const auto& buttons = request.bankFile.buttons;
    std::vector<RurStingerCartPlan> plans;
    for (const auto& placement : request.layout.placements)
    {
        if (placement.buttonIndex < 0 || placement.buttonIndex >= static_cast<int> (buttons.size()))
            continue;
        // Placements hold indices into the button list, but the files are keyed by button number,
        // so the index is turned into a number first.
        const auto file = start.fileByNumber.find (buttons[static_cast<size_t> (placement.buttonIndex)].number);
        if (file == start.fileByNumber.end())
            continue;
        const auto asset = assetByKey.find (sourceKey (file->second));
        if (asset == assetByKey.end())
            continue;
        RurStingerCartPlan plan;
        plan.buttonIndex = placement.buttonIndex;
        // Row 4, column 0 is slot 36. The factor 9 has to agree with the layout's column count.
        plan.slot = placement.row * 9 + placement.column;
        plan.mediaAssetId = asset->second;
        plan.filePath = library.getPlayableFilePath (asset->second);
        // Without an asset record the duration stays 0, and the Cart's concurrency then depends on
        // the button's end position alone.
        if (const auto* found = library.findAsset (asset->second))
            plan.durationMs = found->duration_ms;
        plans.push_back (std::move (plan));
    }

    // With no Cart to build, the assets this import added are taken out again, so the library does
    // not keep media that no Cart uses. The lookup skips ids the library no longer holds.
    if (plans.empty())
    {
        for (const auto& id : prepared.newAssetIds)
            if (library.findAsset (id) != nullptr)
                library.removeAsset (id, true);
        prepared.newAssetIds.clear();
        prepared.status = RurStingerImportStatus::nothingRegistered;
        return prepared;
    }

    prepared.build = makeBankFromRurPlan (request.bankFile.bankName, request.layout.rows, request.layout.columns,
                                          buttons, plans);
    prepared.sourceCount = static_cast<int> (start.sources.size());
    prepared.missingCount = static_cast<int> (request.resolution.missing.size());
    prepared.bankName = request.bankFile.bankName;
    prepared.stgFile = request.stgFile;
    prepared.status = RurStingerImportStatus::prepared;
    return prepared;
}

// Refusals come back in the launch result without calling any hook. The set model and the library
// are captured by reference and must outlive the job and its callbacks; the request, start data
// and token are copied.
RurStingerWorkerImportLaunch runRurStingerBankHostImportWorker (PackageWorker& worker, SetModel& setModel,
                                                                MediaLibrary& library,
                                                                const RurStingerHostImportRequest& request,
                                                                const CancelToken& cancel,
                                                                RurStingerWorkerImportHooks hooks)
{
    RurStingerWorkerImportLaunch launch;
    const auto start = beginRurStingerBankHostImport (setModel, request);
    if (start.status != RurStingerImportStatus::ok)
    {
        launch.status = start.status;
        return launch;
    }
    if (worker.isBusy())
    {
        launch.busy = true;
        return launch;
    }
    // Called before the worker starts, so it comes ahead of every progress report.
    if (hooks.onBegin)
        hooks.onBegin();

    // Shared by the job that fills it, the callback that finishes the import and the one that
    // discards staged media, since this function returns before they are done with it.
    auto stageResult = std::make_shared<RurStingerHostStageResult>();
    auto onProgress = hooks.onProgress;
    auto shouldCancel = hooks.shouldCancel;
    auto onPrepared = hooks.onPrepared;
    auto onCancel = hooks.onCancel;
    // Through a const pointer the staging job can call only the library's const methods; commits
    // wait for the finish step.
    const MediaLibrary* readOnlyLibrary = &library;

    launch.started = worker.start (
        "Copying media...", hooks.onStage,
        [stageResult, readOnlyLibrary, start, cancel, onProgress, shouldCancel] {
            *stageResult = stageRurStingerBankHostImportMedia (*readOnlyLibrary, start, cancel, onProgress, shouldCancel);
        },
        [stageResult, &setModel, &library, request, start, cancel, onPrepared] {
            auto prepared = finishRurStingerBankHostImport (setModel, library, request, start, *stageResult, cancel);
            if (onPrepared)
                onPrepared (std::move (prepared));
        },
        [onCancel] {
            if (onCancel)
                onCancel();
        },
        [stageResult] { rurStingerImportDetail::discardAll (stageResult->staged); });
    // Tells a worker that was taken in the meantime from a start that failed for another reason.
    if (! launch.started)
        launch.busy = worker.isBusy();
    return launch;
}
} // namespace plinova
