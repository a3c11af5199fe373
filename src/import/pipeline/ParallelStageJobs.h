#pragma once

#include "library/MediaLibrary.h"
#include "platform/CancelToken.h"

#include <functional>

namespace plinova
{
struct ParallelStageOptions
{
    int workerCount = 0;     // 0 or less: clamp(physical cores - 1, 1, 4)
    int queuedJobLimit = 0;  // 0 or less: the number of started workers
    int heldResultLimit = 0; // 0 or less: 2 x started workers
    bool serial = false;     // every job on the calling thread
};

struct ParallelStageStats
{
    int32_t maxActive = 0;
    int32_t maxQueued = 0;
    int32_t maxOutstanding = 0;
    int32_t maxCompletedHeld = 0;
    int32_t stageCalls = 0;
    int32_t emitted = 0;
    int32_t orderedHeld = 0;
    double maxOrderedHoldMs = 0.0;
    int32_t discarded = 0;
    bool cancelled = false;
    bool callbackFailed = false;
};

struct ParallelCompactFillStats : ParallelStageStats
{
    int32_t accepted = 0;
    int32_t rejected = 0;
    int32_t remaining = 0;
    int32_t attempted = 0;
};

using StageJobFunction = std::function<MediaLibrary::StagedImport (int)>;
using EmitStagedFunction = std::function<void (int, MediaLibrary::StagedImport&&)>;

// 0 for a serial run or no jobs; else min(jobCount, workers).
int resolveStageWorkerCount (int jobCount, const ParallelStageOptions& options);
// The machine's physical cores (at least 1).
int physicalCoreCount();

// Stages jobs 0..jobCount-1 on up to four "Plinova import stage N" threads and
// hands the results to emit on the calling thread strictly in job order. No
// staged copy leaks: what is not emitted is discarded.
ParallelStageStats runParallelStageJobs (int jobCount, const CancelToken& cancel, const ParallelStageOptions& options,
                                         const StageJobFunction& stage, const EmitStagedFunction& emit,
                                         const std::function<void (int, int)>& progress);

// Stages jobs in order until target results were accepted; rejected results
// are discarded and the next jobs take their place.
ParallelCompactFillStats runParallelCompactFillStageJobs (
    int jobCount, int target, const CancelToken& cancel, const ParallelStageOptions& options,
    const StageJobFunction& stage, const std::function<bool (int, const MediaLibrary::StagedImport&)>& accept,
    const EmitStagedFunction& emit, const std::function<void (int, int, int)>& progress);
} // namespace plinova
