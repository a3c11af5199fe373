#pragma once

#include "import/pipeline/ParallelStageJobs.h"
#include "library/MediaLibrary.h"
#include "packages/PackageMediaExtraction.h"
#include "platform/CancelToken.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
class PackageWorker;
// Stages the media files a package import put into the local media cache
// (its pending registrations) as library imports, probing and analysing each
// where it lies, several at once. Runs on the package worker; the records
// come back in registration order, one per delivered job (a stopped job gives
// a default record that is not ok). The first job that sees `shouldStop` say
// stop sets the token's flag, so every other job stops as well. The options
// choose the worker count (the default: the machine's own).
template <typename Registration>
ParallelStageStats stagePackageMediaRegistrations (MediaLibrary& library, const std::vector<Registration>& registrations,
                                                   std::vector<MediaLibrary::StagedImport>& staged,
                                                   const CancelToken& cancel, std::function<bool()> shouldStop,
                                                   std::function<void (int, int)> onProgress,
                                                   const ParallelStageOptions& options = {})
{
    staged.clear();
    staged.reserve (registrations.size());
    if (registrations.empty())
        return {};

    const CancelToken token = cancel;
    const auto stopNow = [token, shouldStop] {
        if (token.isCanceled())
            return true;
        if (shouldStop && shouldStop())
        {
            token.cancel();
            return true;
        }
        return false;
    };

    return runParallelStageJobs (
        (int) registrations.size(), token, options,
        [&library, &registrations, stopNow] (int index) {
            if (stopNow())
                return MediaLibrary::StagedImport {};
            const auto& r = registrations[(size_t) index];
            return library.stageExistingFile (r.localFile, r.originalPath, {}, CancelToken (std::function<bool()> (stopNow)),
                                              r.originalFilename, r.title);
        },
        [&staged] (int, MediaLibrary::StagedImport&& record) { staged.push_back (std::move (record)); },
        [onProgress] (int done, int total) {
            if (onProgress)
                onProgress (done, total);
        });
}

// The worker step of a package import after its extraction: stages the
// pending registrations with the stage text "Analyzing media <n>/<total>...",
// logs "worker_analyze_media" under `perfOperation`, and turns a stop (cancel
// flag or worker exit) before every registration was staged into a failure
// ("Package import canceled").
void stagePackageImportMedia (PackageWorker& worker, MediaLibrary& library,
                              const std::vector<PackageMediaRegistration>& registrations,
                              std::vector<MediaLibrary::StagedImport>& staged,
                              const std::shared_ptr<std::atomic<bool>>& cancelFlag, const juce::String& perfOperation,
                              bool& ok, juce::String& error);

// The message-thread step: commits every staged record that is ok into the
// library and discards the others (no staged file stays behind), logging
// "mt_register_commit" under `perfOperation`. Returns how many were registered.
int commitStagedPackageMedia (MediaLibrary& library, std::vector<MediaLibrary::StagedImport>& staged,
                              const juce::String& perfOperation);
} // namespace plinova
