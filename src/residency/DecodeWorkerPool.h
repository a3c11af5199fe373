#pragma once

#include "residency/Completion.h"
#include "residency/DecodeJob.h"
#include "residency/IDecoderService.h"
#include "residency/IMetaSource.h"
#include "residency/IStreamArmer.h"
#include "residency/PlannerConfig.h"
#include "residency/PlannerHooks.h"
#include "residency/ResidentBytes.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace plinova
{
// The planner's decode workers: one queue ordered by priority (lower first,
// first-in first-out within one), jobs cut into chunks between which a job
// gives way to a more urgent one or notices it went stale. Every job ends in
// exactly one Completion handed to the callback.
class DecodeWorkerPool
{
public:
    using CompletionCallback = std::function<void (Completion&&)>;

    DecodeWorkerPool (const PlannerConfig& config, ResidentBytes& counters, IDecoderService& decoder,
                      IStreamArmer& armer, IMetaSource& meta, CompletionCallback callback, PlannerHooks hooks);
    ~DecodeWorkerPool();

    DecodeWorkerPool (const DecodeWorkerPool&) = delete;
    DecodeWorkerPool& operator= (const DecodeWorkerPool&) = delete;

    // Starts the configured number of workers. Throws std::system_error when
    // a thread cannot be made; the workers already started keep running
    // until shutdown.
    void startWorkers();

    void enqueue (DecodeJob job);

    // Ends the workers and hands every job still queued back as cancelled.
    void shutdown();

    void setSampleRate (double rate) noexcept { sampleRate_.store (rate); }
    double sampleRate() const noexcept { return sampleRate_.load(); }
    int64_t headFrames() const noexcept;

private:
    enum class RunResult
    {
        finished,
        gaveWay,
        reported
    };

    void workerLoop();
    void run (DecodeJob& job, bool& gaveWay);
    RunResult decodeRegion (DecodeJob& job, bool head);
    void runStream (DecodeJob& job, bool& gaveWay);
    bool moreUrgentWaiting (uint8_t priority);
    void failJob (DecodeJob& job, uint8_t status);
    void deliver (DecodeJob& job, uint8_t status);
    static Completion identityOf (const DecodeJob& job, uint8_t status);

    const PlannerConfig config_;
    std::atomic<double> sampleRate_;
    ResidentBytes& counters_;
    IDecoderService& decoder_;
    IStreamArmer& armer_;
    IMetaSource& meta_;
    CompletionCallback callback_;
    PlannerHooks hooks_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<DecodeJob> queue_;
    int64_t queuedByPriority_[256] {};
    std::vector<std::thread> workers_;
    bool running_ = false;
    uint64_t nextSequence_ = 0;
};
} // namespace plinova
