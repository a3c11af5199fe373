/*
 * Stages a list of files through the parallel run and passes each result on to a bounded queue.
 * Staging happens on the run's threads, or on the calling thread in a serial run, while pushes,
 * trace marks, onStaged and progress stay on the calling thread in item order. The run joins its
 * threads before it returns, which is why the callbacks can capture the arguments by reference.
 */
#include "import/pipeline/StageMediaImportsParallel.h"

namespace plinova
{
ParallelStageStats stageMediaImportsParallel (const MediaLibrary& library, const std::vector<ImportStageWorkItem>& items,
                                              const CancelToken& cancel, BoundedStagedImportQueue& queue,
                                              const std::function<void()>& onStaged,
                                              const std::function<void (int, int, const juce::File&)>& progress,
                                              const std::shared_ptr<ImportPerformanceTrace>& trace,
                                              const std::function<void (int)>& beforeStage,
                                              const ParallelStageOptions& options)
{
    auto lastProgress = juce::Time::getMillisecondCounterHiRes();
    const auto total = (int) items.size();

    const StageJobFunction stage = [&library, &items, &cancel, &beforeStage] (int i) {
        // With several workers this runs for different items at the same time, so beforeStage has
        // to allow concurrent calls.
        if (beforeStage)
            beforeStage (i);
        const auto& item = items[(size_t) i];
        return library.stageImport (item.file, item.parentFolderPath, cancel);
    };
    const EmitStagedFunction emit = [&queue, &cancel, &onStaged, &trace] (int i, MediaLibrary::StagedImport&& staged) {
        // A refused push still counts as emitted for the run, but gets no trace mark and no
        // onStaged.
        if (! queue.push (i, std::move (staged), cancel))
            return; // the queue discarded the copy
        if (trace != nullptr)
            trace->markStageReady (i);
        if (onStaged)
            onStaged();
    };
    const std::function<void (int, int)> onProgress = [&] (int done, int count) {
        if (! progress || done <= 0 || done > total)
            return;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // The clock starts with the run: results at 130 and 180 ms give one report, at 130, unless
        // the second is the last item.
        if (done != count && now - lastProgress < 100.0)
            return;
        lastProgress = now;
        // Results arrive in job order without gaps, so the result that makes the count done
        // belongs to item done - 1.
        progress (done, count, items[(size_t) (done - 1)].file);
    };

    const auto stats = runParallelStageJobs (total, cancel, options, stage, emit, onProgress);
    if (trace != nullptr)
    {
        trace->recordStageStats (stats.stageCalls, stats.maxActive, stats.maxQueued, stats.maxCompletedHeld, stats.emitted,
                                 stats.orderedHeld, stats.maxOrderedHoldMs);
        trace->recordQueueDepth (queue.peakDepth());
    }
    return stats;
}
} // namespace plinova
