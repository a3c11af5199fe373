/*
 * Carries the media of a package import into the library in two phases. The worker phase fills a
 * list of staged records and reports a stop through ok and error; the commit phase then walks the
 * same list on the message thread, and each record ends up either registered or discarded. Both
 * log their duration and counts.
 */
#include "app/PackageMediaStaging.h"

#include "app/MainComponent.h"
#include "packages/PackagePerfLog.h"
#include "packages/PackageWorker.h"
#include "platform/PathKey.h"

namespace plinova
{
void stagePackageImportMedia (PackageWorker& worker, MediaLibrary& library,
                              const std::vector<PackageMediaRegistration>& registrations,
                              std::vector<MediaLibrary::StagedImport>& staged,
                              const std::shared_ptr<std::atomic<bool>>& cancelFlag, const juce::String& perfOperation,
                              bool& ok, juce::String& error)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto* workerPtr = &worker;
    // The token is fresh, so a stop gets in through the first callback, which polls both the
    // cancel flag and the thread's exit request.
    const auto stats = stagePackageMediaRegistrations (
        library, registrations, staged, CancelToken::makeNew(),
        [workerPtr, cancelFlag] { return cancelFlag->load() || workerPtr->threadShouldExit(); },
        [workerPtr] (int done, int total) {
            workerPtr->setStage ("Analyzing media " + juce::String (done) + "/" + juce::String (total) + "...");
        });
    logPackagePerf (perfOperation, "worker_analyze_media", juce::Time::getMillisecondCounterHiRes() - start,
                    "count=" + juce::String ((int) staged.size()) + describeParallelStageStats (stats));
    const bool stopped = stats.cancelled || stats.callbackFailed || worker.threadShouldExit() || cancelFlag->load();
    // With 5 registrations, a stop after 3 records is a failure, while one noticed after all 5
    // changes nothing. ok and error are not written otherwise, so the caller sets their starting
    // values.
    if (stopped && staged.size() < registrations.size())
    {
        ok = false;
        error = "Package import canceled";
    }
}

int commitStagedPackageMedia (MediaLibrary& library, std::vector<MediaLibrary::StagedImport>& staged,
                              const juce::String& perfOperation)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int registered = 0;
    for (auto& record : staged)
    {
        // A library asset of the same original path with another file holds
        // other bytes (files of equal bytes were pointed at the library's
        // copy before staging): this file becomes an asset of its own, under
        // its own path, rather than taking that asset's identity.
        if (const auto* existing = record.ok ? library.findAssetBySourcePathKey (record.sourcePathKey) : nullptr;
            existing != nullptr && library.getPlayableFilePath (existing->id) != record.stagedFile.getFullPathName())
        {
            // The key is derived from the path, so both change together, before the commit reads
            // the record.
            record.sourcePath = record.stagedFile.getFullPathName();
            record.sourcePathKey = canonicalisePathKey (record.sourcePath);
        }
        // A record that is not ok skips the commit; an empty result from the commit counts as a
        // failure and takes the same discard branch.
        if (record.ok && library.commitStagedImport (record).isNotEmpty())
            ++registered;
        else
            MediaLibrary::discardStagedImport (record); // leaves no staged files behind
    }
    logPackagePerf (perfOperation, "mt_register_commit", juce::Time::getMillisecondCounterHiRes() - start,
                    "count=" + juce::String ((int) staged.size()) + " registered=" + juce::String (registered));
    return registered;
}
} // namespace plinova
