#pragma once

#include "import/pipeline/ParallelStageJobs.h"
#include "library/MediaLibrary.h"
#include "platform/CancelToken.h"

#include <functional>
#include <vector>

namespace plinova
{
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
} // namespace plinova
