#pragma once

#include "residency/Completion.h"
#include "residency/CueSlot.h"
#include "residency/DecodeWorkerPool.h"
#include "residency/IDecoderService.h"
#include "residency/IHeatProvider.h"
#include "residency/IHostInfo.h"
#include "residency/IMetaSource.h"
#include "residency/IPlannerListener.h"
#include "residency/IStreamArmer.h"
#include "residency/ITopologySource.h"
#include "residency/PlannerCommand.h"
#include "residency/PlannerConfig.h"
#include "residency/PlannerHooks.h"
#include "residency/PlannerMemoryBudget.h"
#include "residency/PlannerStats.h"
#include "residency/PlannerTopology.h"
#include "residency/ResidentBytes.h"

#include "engine/WakeSignal.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plinova
{
// Decides for every registered cue how much of its audio is held ready
// (metadata, a head, an armed stream or the whole cue) within the memory
// budget, and publishes it in a fixed table of cue slots that other threads,
// the audio thread among them, read lock-free by pinning first.
//
// One planning thread writes all residency; decode workers do the slow work.
// Everything the planner needs comes through its interfaces, which must
// outlive it.
class PreloadPlanner
{
public:
    static constexpr int triggerRingSize = 256;

    static PlannerConfig normaliseConfig (PlannerConfig config) noexcept;

    // None (never an exception) when frames are not positive, channels lie
    // outside 1..8, the bytes overflow or exceed 2 GiB, the gate refuses or
    // the memory cannot be had. Counts the bytes in counters by kind.
    static AudioRegionPtr allocateRegion (int64_t frames, int32_t channels, uint8_t kind, ResidentBytes& counters,
                                          const std::function<bool (uint8_t, int64_t)>& gate = {}) noexcept;

    PreloadPlanner (PlannerConfig config, ITopologySource& topology, IHeatProvider& heat, IDecoderService& decoder,
                    IStreamArmer& armer, IMetaSource& meta, IHostInfo& hostInfo, IPlannerListener& listener,
                    PlannerHooks hooks = {});
    ~PreloadPlanner();

    PreloadPlanner (const PreloadPlanner&) = delete;
    PreloadPlanner& operator= (const PreloadPlanner&) = delete;

    // Starts the decode workers, then the planning thread; a second call does
    // nothing. When a thread cannot be made the planner stays stopped (what
    // was started is stopped again), start answers false and disabledReason
    // tells why: a planner that cannot run must not end the program.
    bool start();
    void stop();
    bool isRunning() const noexcept { return running_.load(); }
    const std::string& disabledReason() const noexcept { return disabledReason_; }

    int32_t registerCue (const TopologyEntry& entry);
    int32_t findCue (uint64_t cueId) const;
    uint8_t residencyOf (int32_t index) const noexcept;
    void postCommand (PlannerCommand command);
    PlannerStats statsSnapshot() const noexcept;
    // Commands waiting for the planning thread.
    size_t queuedCommandCount() const;

    // Audio thread (one producer): a pad of that slot was fired. False when
    // the ring is full (counted). Wakes the planning thread.
    bool pushTrigger (int32_t index) noexcept;
    // Any thread, the audio thread included (never locks): wakes the planning
    // thread for a look at the slots, e.g. after a voice let go of one.
    void wake() noexcept { wake_.signal(); }
    // True while the planning thread sleeps with nothing to do (only a
    // signal wakes it then).
    bool isWaitingForWork() const noexcept { return waitingForWork_.load (std::memory_order_acquire); }
    // True once the planner has done all it was given: it sleeps with no
    // command, trigger or decode job outstanding (or it does not run).
    bool isIdle() const;

    // The slot table and the registered count, read by the grant code.
    CueSlot* slots() noexcept { return slots_.get(); }
    const CueSlot* slots() const noexcept { return slots_.get(); }
    int32_t registeredCount() const noexcept { return registered_.load (std::memory_order_acquire); }

    const PlannerConfig& config() const noexcept { return config_; }
    double sampleRate() const noexcept { return sampleRate_.load(); }
    uint8_t memoryTier() const noexcept { return tier_; }
    uint64_t contractEpoch() const noexcept { return contractEpoch_.load(); }
    const ResidentBytes& residentBytes() const noexcept { return resident_; }

private:
    struct Counters
    {
        std::atomic<uint64_t> registrationsRefused { 0 }, metaFailures { 0 }, triggerOverflows { 0 },
            staleCompletions { 0 }, allocFailures { 0 }, streamSteals { 0 }, streamWaitsWithoutVictim { 0 },
            contractsDegraded { 0 }, faults { 0 }, contractsReady { 0 };
        std::atomic<uint64_t> lastReadyMicros { 0 }, maxReadyMicros { 0 };
    };

    struct PlanCandidate
    {
        int32_t index = -1;
        uint8_t level = 1;
        uint8_t mode = 0;
        float heat = 0.0f;
        uint64_t bytes = 0;
    };

    struct CueIdHash
    {
        size_t operator() (uint64_t id) const noexcept;
    };

    // planning thread
    void runPlanningThread();
    // Sleeps until woken, or until work that is waiting on time is due.
    void waitForWork();
    void handleTrigger (int32_t index);
    void planPass (uint8_t kind);
    void buildCandidates (const std::vector<TopologyEntry>& entries, uint8_t level, std::vector<PlanCandidate>& out);
    void applyDecision (int32_t index, uint8_t level, uint8_t mode, uint8_t priority, bool newContract,
                        int& urgentQueued);
    void handleCompletion (Completion completion);
    void demote (CueSlot& slot, uint8_t target);
    void reclaim();
    void serviceStreamWaiters();
    void retireConsumedStreams();
    bool applyRateChange (double rate);
    void releaseAllResidency();

    void enqueueJob (CueSlot& slot, int32_t index, uint8_t type, uint8_t priority, uint64_t epoch, bool needHead);
    bool alreadyQueued (const CueSlot& slot, uint8_t type, uint8_t priority) const noexcept;
    void settleUrgent (CueSlot& slot);
    void cancelJob (CueSlot& slot);
    void contractMet (uint64_t epoch);
    void recordReadyTime();
    void faultCue (CueSlot& slot);
    void releaseCompletion (Completion& completion);
    void disposeRegion (CueSlot& slot, AudioRegion* region);
    void disposeStream (CueSlot& slot, uint64_t handle);
    void addWaiter (int32_t index);
    bool headCurrent (const CueSlot& slot) const noexcept;
    uint8_t emptyOrMeta (const CueSlot& slot) const noexcept;
    int64_t headFrames() const noexcept;
    int64_t headBytes() const noexcept;
    int64_t longestFullFrames() const noexcept;
    static int64_t nowNanos() noexcept;

    PlannerConfig config_;
    ITopologySource& topology_;
    IHeatProvider& heat_;
    IDecoderService& decoder_;
    IStreamArmer& armer_;
    IMetaSource& meta_;
    IHostInfo& hostInfo_;
    IPlannerListener& listener_;
    PlannerHooks hooks_;

    std::atomic<double> sampleRate_;
    uint8_t tier_ = 0;
    PlannerMemoryBudget budget_;

    // Regions count themselves here until they are destroyed, so the
    // counters are declared before everything that can hold a region.
    ResidentBytes resident_;

    std::unique_ptr<CueSlot[]> slots_;
    mutable std::mutex registryMutex_;
    std::unordered_map<uint64_t, int32_t, CueIdHash> registry_;
    std::atomic<int32_t> registered_ { 0 };

    Counters counters_;

    std::atomic<uint64_t> contractEpoch_ { 0 };
    int32_t pendingUrgent_ = 0;
    uint8_t contractReadyFired_ = 0;
    uint8_t contractDegradedFired_ = 0;
    int64_t passStart_ = 0;
    int64_t deadline_ = 0;

    int32_t triggerRing_[triggerRingSize] {};
    std::atomic<uint64_t> triggerWrite_ { 0 };
    std::atomic<uint64_t> triggerRead_ { 0 };

    mutable std::mutex commandMutex_;
    std::deque<PlannerCommand> commands_;
    // Signalled by every command, completion, trigger and stop: the planning
    // thread sleeps on it while it has nothing to do.
    WakeSignal wake_;
    std::atomic<bool> waitingForWork_ { false };
    // Decode jobs handed to the workers whose completion the planning thread
    // has not yet taken.
    std::atomic<int32_t> jobsOutstanding_ { 0 };

    std::mutex completionMutex_;
    std::deque<Completion> completions_;

    std::vector<int32_t> streamWaiters_;
    int64_t lastStealNanos_ = 0;

    std::unique_ptr<DecodeWorkerPool> pool_;
    std::thread planningThread_;
    std::atomic<bool> running_ { false };
    bool started_ = false;
    bool stopped_ = false;
    std::string disabledReason_;
};
} // namespace plinova
