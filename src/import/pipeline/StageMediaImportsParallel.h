#pragma once

#include "import/pipeline/BoundedStagedImportQueue.h"
#include "import/pipeline/ImportPerformanceTrace.h"
#include "import/pipeline/ParallelStageJobs.h"

#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// One file to stage and the folder it came from (empty for loose files).
struct ImportStageWorkItem
{
    juce::File file;
    juce::String parentFolderPath;
};

// The library, deck and grouped imports' staging run, on the import worker:
// stages every item in parallel and pushes each result, in job order, into
// the queue (a refused push discards the copy). onStaged follows every
// accepted push; progress (done, total, file just handed over) comes at most
// every 100 ms, the last one always. beforeStage (when given) runs on the
// staging thread before item i is staged. The caller closes the queue
// afterwards.
ParallelStageStats stageMediaImportsParallel (const MediaLibrary& library, const std::vector<ImportStageWorkItem>& items,
                                              const CancelToken& cancel, BoundedStagedImportQueue& queue,
                                              const std::function<void()>& onStaged,
                                              const std::function<void (int, int, const juce::File&)>& progress,
                                              const std::shared_ptr<ImportPerformanceTrace>& trace,
                                              const std::function<void (int)>& beforeStage = {},
                                              const ParallelStageOptions& options = {});
} // namespace plinova
